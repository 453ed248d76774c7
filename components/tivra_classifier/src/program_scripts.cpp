// The programs a command hands on to: runners, shells, and the scripts
// they are given (a shell's "-c", eval, env's "-S", su's "-c", git's
// "--exec" and "--extcmd").
#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <cstring>
#include <vector>

#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {

std::string_view program_name(std::string_view word) {
  // No program is run by a path longer than the system takes: such a word
  // names none, and is not searched again each time a rule asks.
  constexpr std::size_t kMaxProgramPath = 4096;
  if (word.size() > kMaxProgramPath) return word;
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::string quoted_as_words(std::span<const std::string> words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    if (!w.empty() && w.find_first_of(" \t\n'\"\\$`;&|<>()*?[]{}~#") == std::string::npos) {
      line += w;
      continue;
    }
    line += '\'';
    for (char c : w) {
      if (c == '\'') line += "'\\''";
      else line += c;
    }
    line += '\'';
  }
  return line;
}

std::span<const std::string_view> shell_names() {
  // Every shell that runs the string after "-c" as a script and, given
  // none, what its standard input holds: the Bourne family, the C shells
  // and fish alike.
  static constexpr std::array<std::string_view, 27> shells{
      "sh",   "bash", "rbash", "zsh",  "rzsh", "dash",   "ash",   "hush", "ksh",  "ksh93", "mksh", "lksh", "pdksh", "oksh",
      "loksh", "yash", "posh", "osh",  "ysh",  "oil",    "fish",  "tcsh", "csh",  "nu",    "elvish", "xonsh", "ion"};
  return shells;
}

NameList::NameList(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) names_.push_back({name.data(), name.size()});
}

NameList::NameList(std::span<const std::string_view> names) {
  for (std::string_view name : names) names_.push_back({name.data(), name.size()});
}

bool NameList::contains(std::string_view word) const {
  // Every word of every command of a line is looked up in a few lists,
  // many times over: a length compared first, the bytes only when it fits.
  const char* data = word.data();
  const std::size_t size = word.size();
  for (const Name& name : names_) {
    if (name.size == size && std::memcmp(name.data, data, size) == 0) return true;
  }
  return false;
}

bool is_shell(std::string_view program) {
  static const NameList shells(shell_names());
  return shells.contains(program);
}

bool leads_a_command(std::string_view word) {
  static const NameList words{"!", "{", "if", "then", "else", "elif", "do", "while", "until"};
  return words.contains(word);
}

bool runs_the_command_after(std::string_view program) {
  static const NameList runners{
      "sudo",    "doas",   "command",    "builtin", "env",      "exec",   "nohup", "time",    "nice",
      "setsid",  "timeout", "stdbuf",    "caffeinate", "arch",  "unbuffer", "ionice", "chrt",  "taskset",
      "xargs",   "coproc", "flock",      "chroot",  "parallel", "npx",    "script", "busybox", "systemd-run",
      "screen",  "bunx",   "pnpx",       "toybox",  "run0",     "pkexec", "daemonize", "runuser", "dtach",   "abduco"};
  return runners.contains(program);
}

namespace {

// The commands git hands to the shell from its subcommands' words:
// rebase's "-x"/"--exec" (run after each commit), difftool's
// "-x"/"--extcmd", the programs fetch, pull, clone, ls-remote, push and
// archive run for the far side ("--upload-pack", "--receive-pack",
// "--exec"), filter-branch's filters, and the command "submodule foreach"
// and "bisect run" run, joined as lines of one script. `words` begin with
// the git word.
std::optional<std::string> git_exec_scripts(std::span<const std::string> words) {
  const auto args = words.subspan(1);
  const std::size_t k = read_git_head(words, 0).subcommand - 1;
  if (k >= args.size()) return std::nullopt;
  const std::string_view sub = args[k];
  std::optional<std::string> script;
  auto add = [&](std::string_view command) {
    script = script ? *script + "\n" + std::string(command) : std::string(command);
  };
  // The rest of the words from `from` on, as the shell command git runs.
  auto joined_from = [&](std::size_t from) {
    std::string command;
    for (std::size_t j = from; j < args.size(); ++j) (command += args[j]) += ' ';
    if (!command.empty()) add(command);
  };
  if (sub == "submodule" || sub == "bisect") {
    std::size_t j = k + 1;
    while (j < args.size() && args[j].starts_with("-")) ++j;
    const std::string_view runs = sub == "submodule" ? "foreach" : "run";
    if (j >= args.size() || args[j] != runs) return std::nullopt;
    ++j;
    while (j < args.size() && args[j].starts_with("-") && args[j] != "--") ++j;
    if (j < args.size() && args[j] == "--") ++j;
    joined_from(j);
    return script;
  }
  // The long options whose value is a command, and the short letters
  // that take one (their cluster's rest or the next word).
  std::vector<std::string_view> long_names;
  std::string_view letters;
  if (sub == "rebase") {
    long_names = {"exec"};
    letters = "x";
  } else if (sub == "difftool") {
    long_names = {"extcmd"};
    letters = "x";
  } else if (sub == "fetch" || sub == "pull" || sub == "clone" || sub == "ls-remote" || sub == "archive" ||
             sub == "push" || sub == "send-pack" || sub == "fetch-pack") {
    long_names = {"upload-pack", "receive-pack", "exec"};
    letters = sub == "clone" ? "u" : "";
  } else if (sub == "grep") {
    // -O and --open-files-in-pager take their pager only glued to them
    // ("-O'…'", "-nO…", "--open-files-in-pager=…"), and git runs it
    // through the shell with the matching files after it.
    for (std::size_t j = k + 1; j < args.size(); ++j) {
      const std::string_view o = args[j];
      if (o == "--") break;
      if (o.starts_with("--")) {
        const auto eq = o.find('=');
        const std::string_view name = o.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
        if (eq != std::string_view::npos && name.size() > 1 && std::string_view("open-files-in-pager").starts_with(name))
          add(o.substr(eq + 1));
        continue;
      }
      if (o.size() < 2 || o[0] != '-') continue;
      for (std::size_t c = 1; c < o.size(); ++c) {
        if (std::string_view("efABCm").find(o[c]) != std::string_view::npos) {
          if (c + 1 == o.size()) ++j;
          break;
        }
        if (o[c] != 'O') continue;
        if (c + 1 < o.size()) add(o.substr(c + 1));
        break;
      }
    }
    return script;
  } else if (sub == "filter-branch") {
    long_names = {"env-filter", "tree-filter", "index-filter", "parent-filter", "msg-filter", "commit-filter",
                  "tag-name-filter"};
  } else {
    return std::nullopt;
  }
  for (std::size_t j = k + 1; j < args.size(); ++j) {
    const std::string_view o = args[j];
    if (o == "--") break;
    if (o.starts_with("--") && o.size() > 2) {
      const auto eq = o.find('=');
      const std::string_view name = o.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      // git takes a long option by any prefix no other shares.
      if (std::none_of(long_names.begin(), long_names.end(), [&](std::string_view full) {
            return full.starts_with(name) && (sub != "filter-branch" || name.size() > 1);
          }))
        continue;
      if (eq != std::string_view::npos) add(o.substr(eq + 1));
      else if (j + 1 < args.size()) add(args[++j]);
    } else if (o.size() > 1 && o[0] == '-' && letters.find(o[1]) != std::string_view::npos) {
      if (o.size() > 2) add(o.substr(2));
      else if (j + 1 < args.size()) add(args[++j]);
    }
  }
  return script;
}

// The string given to a program's script option, short ("-c '…'", or in a
// cluster "-qc '…'") or long ("--command '…'", "--command=…"), read until
// "--" and until the first word that is no option, or for a program that
// takes its options among its one operand (`options_anywhere`) the second:
// what follows is a command's, never the program's.
// `value_letters` are the short options that take a value, `value_longs`
// the long ones.
std::optional<std::string> script_option(std::span<const std::string> args, char letter, std::string_view long_name,
                                         std::string_view value_letters,
                                         std::initializer_list<std::string_view> value_longs,
                                         bool options_anywhere = false) {
  bool operand_seen = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view w = args[k];
    if (w == "--") return std::nullopt;
    if (!w.starts_with("-") || w.size() < 2) {
      if (!options_anywhere || operand_seen) return std::nullopt;
      operand_seen = true;
      continue;
    }
    if (w.starts_with("--")) {
      const auto eq = w.find('=');
      const std::string_view name = w.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      if (name.empty()) return std::nullopt;
      if (long_name.starts_with(name)) {
        if (eq != std::string_view::npos) return std::string(w.substr(eq + 1));
        return k + 1 < args.size() ? std::optional<std::string>(args[k + 1]) : std::nullopt;
      }
      const bool with_value = std::any_of(value_longs.begin(), value_longs.end(),
                                          [&](std::string_view full) { return full.starts_with(name); });
      if (with_value && eq == std::string_view::npos) ++k;
      continue;
    }
    for (std::size_t c = 1; c < w.size(); ++c) {
      if (w[c] == letter) {
        if (c + 1 < w.size()) return std::string(w.substr(c + 1));
        return k + 1 < args.size() ? std::optional<std::string>(args[k + 1]) : std::nullopt;
      }
      if (value_letters.find(w[c]) != std::string_view::npos) {
        if (c + 1 == w.size()) ++k;
        break;
      }
    }
  }
  return std::nullopt;
}

// watch has "sh -c" run its words joined by blanks, or with -x runs them
// as they are (quoted here so the script splits back into them). Its
// options end at the first other word.
std::optional<std::string> watch_script(std::span<const std::string> args) {
  bool exec = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view w = args[k];
    if (w == "--") {
      ++k;
    } else if (w.starts_with("--")) {
      exec = exec || (w.size() > 3 && std::string_view("--exec").starts_with(w));
      if (w.size() > 3 && std::string_view("--interval").starts_with(w)) ++k;
      continue;
    } else if (w.starts_with("-") && w.size() > 1) {
      for (std::size_t c = 1; c < w.size(); ++c) {
        exec = exec || w[c] == 'x';
        if (w[c] == 'n') {
          if (c + 1 == w.size()) ++k;
          break;
        }
      }
      continue;
    }
    if (k >= args.size()) return std::nullopt;
    const auto rest = args.subspan(k);
    if (exec) return quoted_as_words(rest);
    std::string script;
    for (const std::string& word : rest) (script += word) += ' ';
    return script;
  }
  return std::nullopt;
}

}  // namespace

// A program read here is named in `hands_on_a_script` too: readers skip
// the words of any other program.
std::optional<std::string> inner_script(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  const std::string_view name = program_name(words.front());
  const auto args = words.subspan(1);
  auto joined = [](std::span<const std::string> rest) {
    std::string script;
    for (const auto& w : rest) script += w + " ";
    return script;
  };
  if (name == "eval") return joined(args);
  if (name == "git") return git_exec_scripts(words);
  if (name == "watch") return watch_script(args);
  // The runners that have "sh -c" run the string of an option instead of
  // a command of their own: npx's -c (--call), script's -c (--command,
  // its options among its operands too) and flock's "-c" or "--command"
  // written right after its lock file.
  if (name == "npx") return script_option(args, 'c', "call", "p", {"package"});
  // npm exec's string after -c (--call), and pnpm dlx's and exec's words,
  // which -c (--shell-mode) has a shell run.
  if (name == "npm" || name == "pnpm") {
    std::size_t sub = 0;
    while (sub < args.size() && args[sub].starts_with("-") && args[sub] != "--") ++sub;
    if (sub >= args.size()) return std::nullopt;
    const bool runs = name == "npm" ? args[sub] == "exec" || args[sub] == "x" : args[sub] == "dlx" || args[sub] == "exec";
    if (!runs) return std::nullopt;
    const auto rest = args.subspan(sub + 1);
    if (name == "npm") return script_option(rest, 'c', "call", "pw", {"package", "workspace"});
    bool shell_mode = false;
    std::size_t k = 0;
    for (; k < rest.size() && rest[k].starts_with("-") && rest[k] != "--"; ++k) {
      shell_mode = shell_mode || rest[k] == "-c" || rest[k] == "--shell-mode";
      if (rest[k] == "--package") ++k;
    }
    if (k < rest.size() && rest[k] == "--") ++k;
    if (!shell_mode || k >= rest.size()) return std::nullopt;
    std::string script;
    for (const std::string& word : rest.subspan(k)) (script += word) += ' ';
    return script;
  }
  if (name == "script")
    return script_option(args, 'c', "command", "EIOBTmo",
                         {"echo", "log-in", "log-out", "log-io", "log-timing", "logging-format", "output-limit"}, true);
  if (name == "flock") {
    std::size_t k = 0;
    while (k < args.size() && args[k].starts_with("-") && args[k] != "--") {
      const std::string_view o = args[k];
      const bool with_value = o == "-w" || o == "-E" || o == "--timeout" || o == "--wait" || o == "--conflict-exit-code";
      k += with_value ? 2 : 1;
    }
    if (k < args.size() && args[k] == "--") ++k;
    if (k + 2 < args.size() && (args[k + 1] == "-c" || args[k + 1] == "--command")) return args[k + 2];
    return std::nullopt;
  }
  // env splits the string after -S into the command it runs, the words
  // after it added. Its short options cluster: "-vS'…'", "-iS …" and
  // "-0S" carry the string as "-S" does, and "-u", "-C" and "-a" take the
  // rest of the cluster, or the next word, as their value.
  for (std::size_t k = 0; name == "env" && k < args.size(); ++k) {
    const std::string_view w = args[k];
    const auto eq = w.find('=');
    if (w == "--") break;
    if (w == "-") continue;  // "-" alone is -i
    if (w.starts_with("--s") && std::string_view("--split-string").starts_with(w.substr(0, eq))) {
      if (eq != std::string_view::npos) return std::string(w.substr(eq + 1)) + " " + joined(args.subspan(k + 1));
      if (k + 1 < args.size()) return args[k + 1] + " " + joined(args.subspan(k + 2));
      break;
    }
    if (w.starts_with("--")) {
      for (std::string_view with_value : {"--unset", "--chdir", "--argv0"}) {
        if (eq == std::string_view::npos && w.size() > 3 && with_value.starts_with(w)) ++k;
      }
      continue;
    }
    if (w.starts_with("-") && w.size() > 1) {
      for (std::size_t c = 1; c < w.size(); ++c) {
        if (w[c] == 'S') {
          if (c + 1 < w.size()) return std::string(w.substr(c + 1)) + " " + joined(args.subspan(k + 1));
          if (k + 1 < args.size()) return args[k + 1] + " " + joined(args.subspan(k + 2));
          return std::nullopt;
        }
        if (w[c] == 'u' || w[c] == 'C' || w[c] == 'a') {
          if (c + 1 == w.size()) ++k;
          break;
        }
      }
      continue;
    }
    if (!is_assignment(w)) break;
  }
  // su (and runuser, its twin for root) has the user's shell run the
  // string after -c, which clusters like env's: "-lc '…'"; -s, -g, -G, -w
  // and runuser's -u take a value.
  const bool su = name == "su" || name == "runuser";
  for (std::size_t k = 0; su && k < args.size(); ++k) {
    const std::string_view w = args[k];
    if (w == "--") break;
    if (w.starts_with("--")) {
      for (std::string_view script : {"--command", "--session-command"}) {
        if (w.starts_with(std::string(script) + "=")) return std::string(w.substr(script.size() + 1));
        if (w == script && k + 1 < args.size()) return args[k + 1];
      }
      for (std::string_view with_value : {"--shell", "--group", "--supp-group", "--whitelist-environment", "--user"}) {
        if (w == with_value) ++k;
      }
      continue;
    }
    if (!w.starts_with("-") || w.size() < 2) continue;
    for (std::size_t c = 1; c < w.size(); ++c) {
      if (w[c] == 'c') {
        if (c + 1 < w.size()) return std::string(w.substr(c + 1));
        if (k + 1 < args.size()) return args[k + 1];
        return std::nullopt;
      }
      if (std::string_view(name == "runuser" ? "sgGwu" : "sgGw").find(w[c]) != std::string_view::npos) {
        if (c + 1 == w.size()) ++k;
        break;
      }
    }
  }
  // sg has "/bin/sh -c" run the words after the group ("sg g -c '…'",
  // "sg g '…'").
  if (name == "sg") {
    std::size_t k = !args.empty() && args.front() == "-" ? 1 : 0;
    if (++k < args.size() && args[k] == "-c") ++k;
    return k < args.size() ? std::optional<std::string>(joined(args.subspan(k))) : std::nullopt;
  }
  // The action trap is given, which the shell evaluates when the signal
  // comes or the shell exits ("trap 'rm -rf x' EXIT"); "-" or a lone
  // signal resets them, "-l" and "-p" only print.
  if (name == "trap") {
    std::size_t k = 0;
    for (; k < args.size() && args[k].starts_with("-") && args[k] != "-"; ++k) {
      if (args[k] == "--") {
        ++k;
        break;
      }
      if (args[k] == "-l" || args[k] == "-p" || args[k] == "-P") return std::nullopt;
    }
    if (k + 1 >= args.size() || args[k] == "-") return std::nullopt;
    return args[k];
  }
  if (!is_shell(name)) return std::nullopt;
  bool dash_c = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view w = args[k];
    if (w.starts_with("--")) {
      // bash's start-up file options take the file as the next word.
      if (w == "--rcfile" || w == "--init-file") ++k;
      continue;
    }
    if (w.starts_with("-") || w.starts_with("+")) {
      // -o and -O (+o, +O) take the option's name as the next word.
      if (w.size() == 2 && (w[1] == 'o' || w[1] == 'O')) ++k;
      else dash_c = dash_c || (w[0] == '-' && w.find('c') != std::string_view::npos);
      continue;
    }
    if (dash_c) return std::string(w);
    break;
  }
  return std::nullopt;
}

bool hands_on_a_script(std::string_view program) {
  static const NameList programs{"eval", "git", "env", "su", "runuser", "sg", "trap", "watch", "flock", "npx", "npm",
                                 "pnpm", "script"};
  return programs.contains(program) || is_shell(program);
}

namespace {

// How a shell's options (the words after its name) give it its script: a
// string after "-c" (or a cluster holding it), its input ("-s" before
// that), or the first operand, a file, at `operand` (args.size() when
// none).
struct ShellOperands {
  bool script_string = false;
  bool reads_input = false;
  std::size_t operand = 0;
};

ShellOperands shell_operands(std::span<const std::string> args) {
  ShellOperands out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view o = args[k];
    if (o == "--") {
      out.operand = k + 1;
      return out;
    }
    if (o.starts_with("--")) {
      // bash's start-up file options take the file as the next word.
      if (o == "--rcfile" || o == "--init-file") ++k;
      continue;
    }
    if (o.starts_with("-") || o.starts_with("+")) {
      // -o and -O (+o, +O) take the option's name as the next word.
      if (o.size() == 2 && (o[1] == 'o' || o[1] == 'O')) {
        ++k;
      } else if (o[0] == '-' && o.find('c') != std::string_view::npos && !out.reads_input) {
        out.script_string = true;
        return out;
      } else if (o[0] == '-' && o.find('s') != std::string_view::npos) {
        out.reads_input = true;
      }
      continue;
    }
    out.operand = k;
    return out;
  }
  out.operand = args.size();
  return out;
}

}  // namespace

bool runs_its_input(std::span<const std::string> words) {
  if (words.empty()) return false;
  const std::string_view name = program_name(words.front());
  const auto args = words.subspan(1);
  // at and batch run the commands their input holds, later; -f names a
  // file to read them from instead.
  if (name == "at" || name == "batch") {
    return std::none_of(args.begin(), args.end(), [](const std::string& o) {
      return o.size() > 1 && o[0] == '-' && o[1] != '-' && o.find('f') != std::string::npos;
    });
  }
  // su and runuser run the user's shell, newgrp and sg with no command of
  // their own a shell too, and so do "sudo -s" and "sudo -i".
  if (name == "su" || name == "runuser" || name == "newgrp") return true;
  if (name == "sg") return args.size() <= (!args.empty() && args.front() == "-" ? 2 : 1);
  if (name == "sudo") {
    return std::any_of(args.begin(), args.end(), [](const std::string& o) {
      return o == "--shell" || o == "--login" ||
             (o.size() > 1 && o[0] == '-' && o[1] != '-' && o.find_first_of("si") != std::string::npos);
    });
  }
  // "source /dev/stdin" runs what the input holds.
  if (name == "source" || name == ".") return !args.empty() && names_standard_input(args.front());
  if (!is_shell(name)) return false;
  // A shell with no script operand after its options, "-s" among them, or
  // a script that is its own input ("bash /dev/stdin").
  const ShellOperands shell = shell_operands(args);
  return !shell.script_string && (shell.reads_input || shell.operand >= args.size() ||
                                  names_standard_input(args[shell.operand]));
}

bool names_standard_input(std::string_view word) {
  return word == "/dev/stdin" || word == "/dev/fd/0" || word == "/proc/self/fd/0";
}

bool runs_substituted_script(std::span<const std::string> words) {
  if (words.empty()) return false;
  const std::string_view name = program_name(words.front());
  const auto args = words.subspan(1);
  if (name == "source" || name == ".") return !args.empty() && args.front() == kSubstitutedFile;
  if (!is_shell(name)) return false;
  const ShellOperands shell = shell_operands(args);
  return !shell.script_string && shell.operand < args.size() && args[shell.operand] == kSubstitutedFile;
}

bool reads_a_substitution(const SimpleCommand& command) {
  for (std::size_t k = 0; k < command.redirects.size(); ++k) {
    const bool written = std::find(command.written.begin(), command.written.end(), k) != command.written.end();
    if (!written && command.redirects[k].text == kSubstitutedFile) return true;
  }
  return false;
}

}  // namespace tivra_classifier
