#include "handed_commands.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "command_words.hpp"
#include "find_command.hpp"
#include "tivra_classifier/patterns.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

HandedCommand script_of(std::string text, bool detached = false, bool elsewhere = false) {
  HandedCommand out;
  out.script = std::move(text);
  out.detached = detached;
  out.elsewhere = elsewhere;
  return out;
}

bool code_word_holds_blank(std::string_view word) {
  return word.empty() || word.find_first_of(" \t\n\r\f\v'\"") != std::string_view::npos;
}

bool sudo_cluster_has(std::string_view word, char letter) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(letter) != std::string_view::npos;
}

// Programs whose words are only data to them: a search pattern, text to
// print. Nothing they are given runs.
bool words_are_data_to(std::string_view program) {
  static constexpr std::array<std::string_view, 9> programs{"grep", "egrep", "fgrep", "zgrep", "rg",
                                                            "ag",   "ack",   "echo",  "printf"};
  return std::find(programs.begin(), programs.end(), program) != programs.end();
}

// "sudo -s COMMAND" and "sudo -i COMMAND" have the user's shell run the
// command's words as a script. Only the first is read: the runners after it
// are words of that script, read with it.
void add_sudo_shell_script(const std::vector<std::string>& w, const std::vector<std::size_t>& chain,
                           std::vector<HandedCommand>& out) {
  for (std::size_t c = 0; c + 1 < chain.size(); ++c) {
    if (program_name(command_word(w[chain[c]])) != "sudo") continue;
    bool shell = false;
    for (std::size_t k = chain[c] + 1; k < chain[c + 1]; ++k)
      shell = shell || sudo_cluster_has(w[k], 's') || sudo_cluster_has(w[k], 'i') || w[k] == "--shell" ||
              w[k] == "--login";
    if (!shell) continue;
    std::string script;
    for (std::size_t k = chain[c + 1]; k < w.size(); ++k) (script += w[k]) += ' ';
    out.push_back(script_of(std::move(script)));
    return;
  }
}

// ssh has the far side's shell run the words after the host.
void add_ssh_remote_command(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  std::size_t k = at + 1;
  while (k < w.size() && w[k].size() > 1 && w[k].front() == '-' && w[k] != "--") {
    const std::string_view o = w[k];
    const auto value = o.find_first_of("BbcDEeFIiJLlmOoPpQRSWw", 1);
    k += value != std::string_view::npos && value + 1 == o.size() ? 2 : 1;
  }
  if (k < w.size() && w[k] == "--") ++k;
  std::string script;
  for (std::size_t j = k + 1; j < w.size(); ++j) (script += w[j]) += ' ';
  if (!script.empty()) out.push_back(script_of(std::move(script), false, true));
}

// git's settings given with -c that it runs as commands: an alias (a shell
// command after "!", else git's own words), a pager, an editor, the ssh
// command, helpers, drivers, filters and the programs it calls.
void add_git_setting_commands(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  static constexpr std::array<std::string_view, 19> command_settings{
      "pager",  "editor", "command", "cmd",        "sshcommand",  "askpass", "fsmonitor",
      "helper", "driver", "clean",   "smudge",     "process",     "textconv", "external",
      "program", "gitproxy", "uploadpack", "receivepack", "sendmailcmd"};
  for (std::size_t k = at + 2; k < w.size(); ++k) {
    if (w[k - 1] != "-c") continue;
    const std::string_view setting = w[k];
    const auto eq = setting.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(setting.substr(0, eq));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string_view value = setting.substr(eq + 1);
    const std::string_view last = std::string_view(key).substr(key.rfind('.') + 1);
    if (key.starts_with("alias.")) {
      out.push_back(script_of(value.starts_with("!") ? std::string(value.substr(1)) : "git " + std::string(value)));
    } else if (key.starts_with("pager.") ||
               std::find(command_settings.begin(), command_settings.end(), last) != command_settings.end()) {
      out.push_back(script_of(std::string(value.starts_with("!") ? value.substr(1) : value)));
    }
  }
}

// rsync runs the string given with -e (--rsh) here, as the program that
// reaches the far side.
void add_rsync_remote_shell(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") break;
    if (o.starts_with("--rsh=")) {
      out.push_back(script_of(std::string(o.substr(6))));
    } else if (o == "--rsh") {
      if (k + 1 < w.size()) out.push_back(script_of(w[++k]));
    } else if (o.size() > 1 && o[0] == '-' && o[1] != '-') {
      // Short options cluster; the first that takes a value takes the
      // rest of the word or the next one.
      for (std::size_t c = 1; c < o.size(); ++c) {
        if (std::string_view("eBTMf@").find(o[c]) == std::string_view::npos) continue;
        std::string value = c + 1 < o.size() ? std::string(o.substr(c + 1)) : (k + 1 < w.size() ? w[++k] : "");
        if (o[c] == 'e' && !value.empty()) out.push_back(script_of(std::move(value)));
        break;
      }
    }
  }
}

// tmux's commands that start a shell command (and the keys it types into a
// pane, which the pane's shell runs): full name, alias, the short options
// that take a value.
struct TmuxRun {
  std::string_view name;
  std::string_view alias;
  std::string_view value_letters;
};
constexpr std::array<TmuxRun, 10> kTmuxRuns{{
    {"new-session", "new", "cefFnstxy"},
    {"new-window", "neww", "ceFnt"},
    {"split-window", "splitw", "ceFlpt"},
    {"respawn-pane", "respawnp", "cet"},
    {"respawn-window", "respawnw", "cet"},
    {"run-shell", "run", "cdt"},
    {"display-popup", "popup", "bcdehsStTwxy"},
    {"pipe-pane", "pipep", "t"},
    {"if-shell", "if", "t"},
    {"send-keys", "send", "cNt"},
}};

const TmuxRun* tmux_run(std::string_view word) {
  for (const TmuxRun& run : kTmuxRuns) {
    if (word == run.alias) return &run;
  }
  // tmux takes any prefix of a command's name that no other shares; a
  // shared one is refused, so reading it as either costs nothing.
  for (const TmuxRun& run : kTmuxRuns) {
    if (word.size() >= 4 && run.name.starts_with(word)) return &run;
  }
  return nullptr;
}

// One tmux command, words [from, to): the shell command it starts, or the
// keys it types.
void add_tmux_command(const std::vector<std::string>& w, std::size_t from, std::size_t to,
                      std::vector<HandedCommand>& out) {
  const TmuxRun* run = tmux_run(w[from]);
  if (run == nullptr) return;
  std::size_t k = from + 1;
  bool detached_flag = false, tmux_commands = false, copy_mode = false;
  for (; k < to && w[k].size() > 1 && w[k].starts_with("-"); ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      ++k;
      break;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      detached_flag = detached_flag || o[c] == 'd';
      tmux_commands = tmux_commands || (o[c] == 'C' && run->name == "run-shell");
      copy_mode = copy_mode || (o[c] == 'X' && run->name == "send-keys");
      if (run->value_letters.find(o[c]) != std::string_view::npos) {
        if (c + 1 == o.size()) ++k;
        break;
      }
    }
  }
  if (k >= to || tmux_commands || copy_mode) return;
  // An attached session runs on the line's own terminal; everything else
  // runs in tmux's server, apart from the line.
  const bool detached = run->name != "new-session" || detached_flag;
  const auto operands = std::span(w).subspan(k, to - k);
  if (run->name == "send-keys") {
    std::string keys;
    for (const std::string& key : operands) (keys += key) += ' ';
    out.push_back(script_of(std::move(keys), detached));
  } else if (run->name == "if-shell" || operands.size() == 1) {
    out.push_back(script_of(operands.front(), detached));
  } else {
    out.push_back(script_of(quoted_as_words(operands), detached));
  }
}

// tmux's own "-c" runs a shell command; its commands are separated by ";"
// words.
void add_tmux_commands(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  std::size_t k = at + 1;
  for (; k < w.size() && w[k].size() > 1 && w[k].starts_with("-"); ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      ++k;
      break;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (std::string_view("cfLST").find(o[c]) == std::string_view::npos) continue;
      std::string value = c + 1 < o.size() ? std::string(o.substr(c + 1)) : (k + 1 < w.size() ? w[++k] : "");
      if (o[c] == 'c') out.push_back(script_of(std::move(value)));
      break;
    }
  }
  while (k < w.size()) {
    std::size_t end = k;
    while (end < w.size() && w[end] != ";") ++end;
    if (end > k) add_tmux_command(w, k, end, out);
    k = end + 1;
  }
}

// Names in code that start a program: the calls of Python, Perl, Ruby,
// Node, Deno, Bun, PHP and Lua, and AppleScript's "do shell script".
bool starts_programs(std::string_view token) {
  static constexpr std::array<std::string_view, 28> names{
      "system",     "popen",       "Popen",      "run",       "call",       "check_call",  "check_output",
      "getoutput",  "getstatusoutput", "startfile", "qx",      "open",       "readpipe",    "fork",
      "passthru",   "shell_exec",  "proc_open",  "pcntl_exec", "child_process", "execa",  "Command",
      "capture2",   "capture2e",   "capture3",   "pipeline",  "popen2",     "popen3",      "shell"};
  return token.starts_with("exec") || token.starts_with("spawn") || token.starts_with("posix_spawn") ||
         std::find(names.begin(), names.end(), token) != names.end();
}

// Names in code that start a program and leave it running: the code does
// not wait for it.
bool leaves_running(std::string_view token) {
  if (token.starts_with("spawn")) return !token.ends_with("Sync") && !token.ends_with("sync");
  static constexpr std::array<std::string_view, 11> names{"Popen",    "popen",      "fork",   "proc_open",
                                                          "startfile", "detached",  "unref",  "setsid",
                                                          "start_new_session", "daemon", "nohup"};
  return token.starts_with("posix_spawn") || std::find(names.begin(), names.end(), token) != names.end();
}

bool code_identifier_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The code a program is given to run ("python3 -c '…'", "perl -e '…'",
// "node -e '…'", "osascript -e '…'"): what it starts is what its strings
// say, each read as a line, and a run of strings standing as one list of
// words ("['rm', '-rf', '/']", "spawn(\"claude\", [\"-p\", \"x\"])") as
// those words. Only code that names a way to start a program is read so:
// a string code only prints or keeps is data.
void add_code_commands(std::string_view code, bool javascript, std::vector<HandedCommand>& out) {
  struct Literal {
    std::string text;
    std::size_t begin = 0;
    std::size_t end = 0;  // past its closing quote
  };
  std::vector<Literal> literals;
  bool runs = false, leaves = false;
  auto note_token = [&](std::string_view token) {
    runs = runs || starts_programs(token);
    leaves = leaves || leaves_running(token);
  };
  std::size_t i = 0;
  while (i < code.size()) {
    const char q = code[i];
    if (q == '\'' || q == '"' || q == '`') {
      std::size_t end = i + 1;
      while (end < code.size() && code[end] != q) end += (code[end] == '\\' && q != '\'') ? 2 : 1;
      if (end >= code.size()) break;
      const std::string_view text = code.substr(i + 1, end - i - 1);
      // A backquoted string runs as a command in Perl, Ruby and PHP (in
      // JavaScript only as a "$`…`" shell string).
      if (q == '`' && (!javascript || (i > 0 && code[i - 1] == '$'))) runs = true;
      // A call's name given as a string ("getattr(os, 'system')").
      if (!text.empty() && std::all_of(text.begin(), text.end(), code_identifier_char)) note_token(text);
      literals.push_back({std::string(text), i, end + 1});
      i = end + 1;
      continue;
    }
    if (code_identifier_char(q)) {
      std::size_t end = i;
      while (end < code.size() && code_identifier_char(code[end])) ++end;
      note_token(code.substr(i, end - i));
      i = end;
      continue;
    }
    // Ruby's "%x(…)" runs its text.
    if (q == '%' && i + 1 < code.size() && code[i + 1] == 'x') runs = true;
    ++i;
  }
  if (!runs) return;
  for (std::size_t k = 0; k < literals.size(); ++k) {
    out.push_back(script_of(literals[k].text, leaves));
    // The strings that follow it, parted only by list punctuation.
    std::size_t last = k;
    while (last + 1 < literals.size() &&
           code.substr(literals[last].end, literals[last + 1].begin - literals[last].end)
                   .find_first_not_of(" \t\n,[]()") == std::string_view::npos)
      ++last;
    if (last == k) continue;
    std::vector<std::string> words;
    for (std::size_t j = k; j <= last; ++j) words.push_back(literals[j].text);
    out.push_back(script_of(quoted_as_words(words), leaves));
  }
}

void add_interpreter_code(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  const std::string_view program = program_name(command_word(w[at]));
  if (words_are_data_to(program) || hands_on_a_script(program)) return;
  const bool javascript = program == "node" || program == "nodejs" || program == "deno" || program == "bun";
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    if (!code_word_holds_blank(w[k]) || !patterns::preceding_token_is_exec_context(w[k - 1] + " ")) continue;
    add_code_commands(w[k], javascript, out);
  }
}

}  // namespace

std::vector<HandedCommand> handed_commands(const std::vector<std::string>& w, const std::vector<std::size_t>& chain,
                                           std::size_t at) {
  std::vector<HandedCommand> out;
  if (chain.empty()) return out;
  add_sudo_shell_script(w, chain, out);
  if (at >= w.size()) return out;
  const std::string_view name = program_name(command_word(w[at]));
  if (auto script = inner_script(std::span(w).subspan(at))) out.push_back(script_of(std::move(*script)));
  if (name == "ssh") add_ssh_remote_command(w, at, out);
  else if (name == "git") add_git_setting_commands(w, at, out);
  else if (name == "rsync") add_rsync_remote_shell(w, at, out);
  else if (name == "tmux") add_tmux_commands(w, at, out);
  else if (const auto find = read_find(w, at)) {
    for (const FindExec& exec : find->execs) {
      if (exec.begin >= exec.end) continue;
      HandedCommand run;
      run.begin = exec.begin;
      run.end = exec.end;
      run.in_found_folder = exec.in_found_folder;
      out.push_back(std::move(run));
    }
  } else {
    add_interpreter_code(w, at, out);
  }
  return out;
}

}  // namespace tivra_classifier::classifier::words
