// Where a command's program word is: past assignments, reserved words and
// the runners (sudo, env, xargs, timeout …) with their options.
#include "command_words.hpp"
#include "gnu_long_options.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

// No command word is led by more of them than the reader nests
// substitutions and groups: a word led by more is none, and is not read
// again from each of them every time a rule asks for its program.
constexpr std::size_t kMaxCommandWordLead = 128;

}  // namespace

std::string_view command_word(std::string_view word) {
  std::size_t lead = 0;
  while (lead < word.size() && lead <= kMaxCommandWordLead) {
    const char c = word[lead];
    if (c == '$' && lead + 1 < word.size() && word[lead + 1] == '(') lead += 2;
    else if (c == '(' || c == '{' || c == '`' || c == '!') ++lead;
    else break;
  }
  return lead > kMaxCommandWordLead ? word : word.substr(lead);
}

namespace {

// xargs's short options that take a value: attached ("-n1") or the next word.
constexpr std::string_view kXargsValueLetters = "adEILnPs";
// Its short options whose value can only be attached ("-i{}", "-e", "-l2").
constexpr std::string_view kXargsAttachedLetters = "eil";

// Past one option word of xargs (and its value): the index of the next word.
std::size_t past_xargs_option(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view o = w[at];
  if (o.starts_with("--")) {
    for (std::string_view full : {"arg-file", "delimiter", "max-args", "max-procs", "max-chars", "process-slot-var"}) {
      if (long_option_is(o, full) && o.find('=') == std::string_view::npos) return at + 2;
    }
    return at + 1;
  }
  for (std::size_t c = 1; c < o.size(); ++c) {
    if (kXargsAttachedLetters.find(o[c]) != std::string_view::npos) return at + 1;
    if (kXargsValueLetters.find(o[c]) != std::string_view::npos) return c + 1 < o.size() ? at + 1 : at + 2;
  }
  return at + 1;
}

// A runner's options that take a value, as the program reads them: short
// letters, whose value is the rest of their cluster or the next word
// ("-nu root", "-uroot"), and long names, whose value follows "=" or is the
// next word.
struct RunnerOptions {
  std::string_view runner;
  std::string_view value_letters;
  std::initializer_list<std::string_view> value_longs;
};

const RunnerOptions* runner_options(std::string_view runner) {
  static const RunnerOptions table[] = {
      {"doas", "aCu", {}},
      {"caffeinate", "tw", {}},
      {"ionice", "cnPpu", {"class", "classdata", "pgid", "pid", "uid"}},
      {"exec", "a", {}},
      {"chrt", "DPT", {"sched-deadline", "sched-period", "sched-runtime"}},
      {"time", "fo", {"format", "output"}},
      {"npx", "pc", {"package", "call"}},
      {"bunx", "p", {"package"}},
      {"pnpx", "p", {"package"}},
      {"systemd-run", "upEMH",
       {"unit", "property", "description", "slice", "setenv", "machine", "host", "uid", "gid", "nice",
        "working-directory", "on-active", "on-boot", "on-startup", "on-unit-active", "on-unit-inactive",
        "on-calendar", "timer-property", "path-property", "socket-property", "service-type"}},
      {"screen", "ceShpsTt", {}},
      {"run0", "ugD",
       {"user", "group", "nice", "chdir", "setenv", "unit", "property", "description", "slice", "machine",
        "background", "shell-prompt-prefix"}},
      {"pkexec", "", {"user"}},
      {"daemonize", "ceEoplu", {}},
      {"abduco", "e", {}},
      {"dtach", "er", {}},
      {"parallel", "jPSadEILnN",
       {"jobs", "max-procs", "sshlogin", "arg-file", "delimiter", "eof", "max-args", "max-replace-args",
        "max-lines", "colsep", "timeout", "delay", "results", "tmpdir", "workdir", "joblog", "memfree", "load",
        "retries", "basefile", "env", "tagstring", "sshloginfile"}},
  };
  for (const auto& entry : table) {
    if (entry.runner == runner) return &entry;
  }
  return nullptr;
}

// Whether the runner's option word leaves its value to the next word: as
// the table of long options says for the runners that read theirs with
// getopt_long (sudo, env, timeout, flock, runuser …), else as above.
bool runner_option_takes_next_word(std::string_view runner, std::string_view o) {
  // arch's options are whole words ("-arm64", "-arch x86_64", "-e NAME=value").
  if (runner == "arch") return o == "-e" || o == "-d" || o == "-arch";
  if (const auto takes = option_takes_next_word(runner, o)) return *takes;
  const RunnerOptions* options = runner_options(runner);
  if (options == nullptr || o.size() < 2) return false;
  if (o.starts_with("--")) {
    if (o.find('=') != std::string_view::npos) return false;
    return std::any_of(options->value_longs.begin(), options->value_longs.end(),
                       [&](std::string_view full) { return long_option_is(o, full); });
  }
  for (std::size_t c = 1; c < o.size(); ++c) {
    if (options->value_letters.find(o[c]) != std::string_view::npos) return c + 1 == o.size();
  }
  return false;
}

// The package tools' subcommands that fetch a package, when needed, and
// run its program with the words after it: "npm exec", "pnpm dlx", "yarn
// dlx", "bun x" … The subcommand's index, or nothing for any other command.
std::optional<std::size_t> package_run_subcommand(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view tool = program_name(command_word(w[at]));
  if (tool != "npm" && tool != "pnpm" && tool != "yarn" && tool != "bun") return std::nullopt;
  std::size_t k = at + 1;
  while (k < w.size() && w[k].starts_with("-") && w[k] != "--") ++k;
  if (k >= w.size()) return std::nullopt;
  const std::string_view sub = w[k];
  const bool runs = tool == "npm"    ? sub == "exec" || sub == "x"
                    : tool == "bun"  ? sub == "x"
                                     : sub == "dlx" || sub == "exec";
  return runs ? std::optional<std::size_t>(k) : std::nullopt;
}

bool has_script_suffix(std::string_view word) {
  for (std::string_view suffix : {".js", ".mjs", ".cjs", ".ts", ".mts", ".cts", ".jsx", ".tsx"}) {
    if (word.ends_with(suffix)) return true;
  }
  return false;
}

// A JavaScript runtime given a file to run ("node cli.js", "deno run
// x.ts", "bun run x.js", "bun x.js"): the file's word, which runs with the
// words after it as its own; nothing when it runs code of another kind
// (given with -e, read from input) or nothing at all.
std::optional<std::size_t> runtime_script(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view runtime = program_name(command_word(w[at]));
  std::size_t k = at + 1;
  if (runtime == "deno" || runtime == "bun") {
    if (k < w.size() && w[k] == "run") ++k;
    else if (runtime == "deno" || k >= w.size() || !has_script_suffix(w[k])) return std::nullopt;
  } else if (runtime != "node" && runtime != "nodejs") {
    return std::nullopt;
  }
  while (k < w.size() && w[k].starts_with("-")) {
    const std::string_view o = w[k];
    if (o == "--") {
      ++k;
      break;
    }
    // Code given on the line, a check of the file or an interactive run.
    if (o == "-" || o == "-e" || o == "--eval" || o == "-p" || o == "--print" || o == "-c" || o == "--check" ||
        o == "-i" || o == "--interactive" || o.starts_with("--eval=") || o.starts_with("--print="))
      return std::nullopt;
    const bool with_value = o == "-r" || o == "--require" || o == "--import" || o == "--loader" ||
                            o == "--experimental-loader" || o == "-C" || o == "--conditions" || o == "--title" ||
                            o == "--config" || o == "--import-map" || o == "--lock" || o == "--cert" ||
                            o == "--location" || o == "--seed";
    k += with_value ? 2 : 1;
  }
  return k < w.size() ? std::optional<std::size_t>(k) : std::nullopt;
}

bool is_one_of_modes(std::string_view word, std::initializer_list<std::string_view> modes) {
  return std::find(modes.begin(), modes.end(), word) != modes.end();
}

// Whether the word at `at` runs a command written after it: one of the
// runners, a package tool's run subcommand or a runtime given a file.
bool runs_a_command_at(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view name = program_name(command_word(w[at]));
  if (runs_the_command_after(name)) return true;
  static const NameList tools{"npm", "pnpm", "yarn", "bun", "node", "nodejs", "deno"};
  return tools.contains(name) && (package_run_subcommand(w, at) || runtime_script(w, at));
}

// Where the command a runner at `at` runs begins (its options and their
// values skipped); w.size() when it names none.
std::size_t runner_command(const std::vector<std::string>& w, std::size_t at) {
  if (const auto script = runtime_script(w, at)) return *script;
  // The package's program comes after the subcommand's own options.
  if (const auto sub = package_run_subcommand(w, at)) {
    std::size_t k = *sub + 1;
    while (k < w.size() && w[k].starts_with("-")) {
      const std::string_view o = w[k];
      if (o == "--") {
        ++k;
        break;
      }
      const bool with_value = o == "-p" || o == "--package" || o == "-w" || o == "--workspace";
      k += with_value ? 2 : 1;
    }
    return std::min(k, w.size());
  }
  const std::string_view runner = program_name(command_word(w[at]));
  // dtach's mode comes first, and all but attaching name a socket after it
  // ("dtach -n /tmp/s claude"); attaching runs nothing.
  if (runner == "dtach") {
    if (at + 2 >= w.size() || !is_one_of_modes(w[at + 1], {"-n", "-N", "-c", "-A"})) return w.size();
    at += 2;
  }
  ++at;
  // runuser runs a command of its own only when told the user with -u
  // ("runuser -u me -- make"); otherwise, as su, it runs the user's shell.
  bool user_named = false;
  while (at < w.size() && (w[at].starts_with("-") || (runner != "xargs" && is_assignment(w[at])))) {
    const std::string_view o = w[at];
    if (o == "--") {
      ++at;
      break;
    }
    if (runner == "xargs") {
      at = past_xargs_option(w, at);
      continue;
    }
    user_named = user_named || long_option_is(o, "user") ||
                 (!o.starts_with("--") && o.substr(0, o.find_first_of("cgGsw")).find('u') != std::string_view::npos);
    at += runner_option_takes_next_word(runner, o) ? 2 : 1;
  }
  if (runner == "runuser" && !user_named) return w.size();
  // abduco names its session after its options; only a session it makes
  // ("-n", "-c", "-A") runs a command.
  if (runner == "abduco") return at + 1 < w.size() ? at + 1 : w.size();
  // The duration, priority, CPU mask, lock file, new root folder or log
  // file written before the command.
  if ((runner == "timeout" || runner == "chrt" || runner == "taskset" || runner == "flock" || runner == "chroot" ||
       runner == "script") &&
      at < w.size())
    ++at;
  return std::min(at, w.size());
}

// Past the words that lead a command: assignments, reserved words and a
// function's head ("function f { a; }" runs a). A coproc's name before
// the compound command it runs ("coproc C { a; }") is no program.
std::size_t past_command_lead(const std::vector<std::string>& w, std::size_t at, bool after_coproc) {
  if (after_coproc && at + 1 < w.size() && !leads_a_command(w[at]) && leads_a_command(w[at + 1])) ++at;
  while (at < w.size()) {
    if (w[at] == "function" && at + 1 < w.size()) {
      at += 2;
    } else if (is_assignment(w[at]) || leads_a_command(w[at])) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

std::vector<std::size_t> program_chain(const std::vector<std::string>& w) {
  std::vector<std::size_t> chain;
  std::size_t at = past_command_lead(w, 0, false);
  while (at < w.size()) {
    chain.push_back(at);
    const std::string_view runner = program_name(command_word(w[at]));
    if (!runs_a_command_at(w, at)) break;
    // "env -S '…'", "flock -c '…'" run the command in that string: the
    // runner is the program whose script is read.
    if (hands_on_a_script(runner) && inner_script(std::span(w).subspan(at))) break;
    at = past_command_lead(w, runner_command(w, at), runner == "coproc");
  }
  return chain;
}

std::size_t program_index(const std::vector<std::string>& w) { return program_index(w, program_chain(w)); }

std::size_t program_index(const std::vector<std::string>& w, const std::vector<std::size_t>& chain) {
  if (chain.empty()) return w.size();
  const std::size_t last = chain.back();
  // A runner that names no command of its own ("env", "xargs" alone).
  const std::string_view runner = program_name(command_word(w[last]));
  return runs_a_command_at(w, last) && !(hands_on_a_script(runner) && inner_script(std::span(w).subspan(last)))
             ? w.size()
             : last;
}

bool runner_detaches(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view runner = program_name(command_word(w[at]));
  if (runner == "nohup" || runner == "setsid" || runner == "coproc" || runner == "xargs" || runner == "parallel" ||
      runner == "daemonize")
    return true;
  // dtach and abduco told to make a session without attaching to it.
  if (runner == "dtach") return at + 1 < w.size() && w[at + 1] == "-n";
  if (runner == "abduco" || runner == "sudo") {
    const std::size_t end = runner_command(w, at);
    for (std::size_t k = at + 1; k < end && k < w.size(); ++k) {
      const std::string_view o = w[k];
      if (o == "--") break;
      if (runner == "sudo" && o == "--background") return true;
      if (o.size() < 2 || o[0] != '-' || o[1] == '-') continue;
      // A letter before any whose value is the rest of the word.
      const RunnerOptions* options = runner_options(runner);
      for (std::size_t c = 1; c < o.size(); ++c) {
        if (o[c] == (runner == "sudo" ? 'b' : 'n')) return true;
        if (options != nullptr && options->value_letters.find(o[c]) != std::string_view::npos) break;
      }
    }
    return false;
  }
  if (runner != "systemd-run" && runner != "screen") return false;
  const std::size_t end = runner_command(w, at);
  bool waits = false, detach = false, make = false;
  for (std::size_t k = at + 1; k < end && k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (!o.starts_with("-")) continue;
    if (runner == "systemd-run") {
      // Told to wait for the unit, to run it in the caller's scope or on
      // the caller's terminal or pipes: it ends with the line.
      waits = waits || o == "--wait" || o == "--scope" || o == "--pty" || o == "--pipe" ||
              (!o.starts_with("--") && o.find_first_of("tP") != std::string_view::npos);
    } else if (!o.starts_with("--")) {
      // screen starts a session of its own, not attached to the line's
      // terminal, with -d (or -D) and -m.
      detach = detach || o.find_first_of("dD") != std::string_view::npos;
      make = make || o.find('m') != std::string_view::npos;
    }
  }
  return runner == "systemd-run" ? !waits : detach && make;
}

std::optional<std::string> xargs_replace_string(const std::vector<std::string>& w, std::size_t at) {
  std::optional<std::string> replace;
  std::size_t k = at + 1;
  while (k < w.size() && w[k].starts_with("-") && w[k] != "--") {
    const std::string& o = w[k];
    if (o.starts_with("--")) {
      if (long_option_is(o, "replace")) {
        const auto eq = o.find('=');
        replace = eq == std::string::npos ? std::string("{}") : o.substr(eq + 1);
      }
    } else {
      for (std::size_t c = 1; c < o.size(); ++c) {
        if (o[c] == 'i') {
          replace = c + 1 < o.size() ? o.substr(c + 1) : std::string("{}");
          break;
        }
        if (o[c] == 'I') {
          if (c + 1 < o.size()) replace = o.substr(c + 1);
          else if (k + 1 < w.size()) replace = w[k + 1];
          break;
        }
        if (kXargsAttachedLetters.find(o[c]) != std::string_view::npos ||
            kXargsValueLetters.find(o[c]) != std::string_view::npos)
          break;
      }
    }
    k = past_xargs_option(w, k);
  }
  return replace;
}

bool long_option_is(std::string_view word, std::string_view full) {
  if (!word.starts_with("--") || word.size() < 3) return false;
  std::string_view name = word.substr(2);
  name = name.substr(0, name.find('='));
  return !name.empty() && full.starts_with(name);
}

}  // namespace tivra_classifier::classifier::words
