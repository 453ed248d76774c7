#include "handed_commands.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "command_reads.hpp"
#include "command_words.hpp"
#include "find_command.hpp"
#include "sed_script.hpp"
#include "shell_escapes.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/patterns.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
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

// An ssh setting given with -o ("ProxyCommand=…", "ProxyCommand …", the
// name in any case) whose value is a command: ssh runs the proxy, the
// local and the known-hosts commands here through the user's shell, and
// the remote command on the far side.
void add_ssh_setting(std::string_view setting, std::vector<HandedCommand>& out) {
  const auto end = setting.find_first_of("= \t");
  if (end == std::string_view::npos) return;
  const std::string name = tivra_base::utf8::ascii_lower(setting.substr(0, end));
  std::string_view value = setting.substr(end);
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  if (value.starts_with("=")) value.remove_prefix(1);
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  if (value.empty() || tivra_base::utf8::iequals_ascii(value, "none")) return;
  if (name == "proxycommand" || name == "localcommand" || name == "knownhostscommand") {
    // "exec" in front runs the command in the shell's place.
    out.push_back(script_of(std::string(value)));
  } else if (name == "remotecommand") {
    out.push_back(script_of(std::string(value), false, true));
  }
}

// The settings given with -o (glued, "-oX=y", or in a cluster, "-vo X=y")
// of ssh, scp or sftp, and the programs scp and sftp run here (-S, in
// ssh's place; sftp's -D, a server of its own). `value_letters` are the
// program's short options that take a value, `program_letters` those
// whose value is a program. Past the options: the index of the first
// other word.
std::size_t add_ssh_options(const std::vector<std::string>& w, std::size_t at, std::string_view value_letters,
                            std::string_view program_letters, std::vector<HandedCommand>& out) {
  std::size_t k = at + 1;
  while (k < w.size() && w[k].size() > 1 && w[k].front() == '-' && w[k] != "--") {
    const std::string_view o = w[k];
    std::size_t next = k + 1;
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (value_letters.find(o[c]) == std::string_view::npos) continue;
      std::string_view value;
      if (c + 1 < o.size()) {
        value = o.substr(c + 1);
      } else if (k + 1 < w.size()) {
        value = w[k + 1];
        next = k + 2;
      }
      if (o[c] == 'o') add_ssh_setting(value, out);
      if (program_letters.find(o[c]) != std::string_view::npos && !value.empty())
        out.push_back(script_of(std::string(value)));
      break;
    }
    k = next;
  }
  return k;
}

// ssh has the far side's shell run the words after the host.
// Whether ssh's options from `from` to `to` send it to the background once
// it has connected ("-f", "-o ForkAfterAuthentication=yes"): the command it
// has the far side run then outlives the line.
bool ssh_forks_after_connecting(const std::vector<std::string>& w, std::size_t from, std::size_t to) {
  constexpr std::string_view kValueLetters = "BbcDEeFIiJLlmOoPpQRSWw";
  for (std::size_t k = from; k < to && k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o.size() < 2 || o[0] != '-' || o == "--") continue;
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (o[c] == 'f') return true;
      if (kValueLetters.find(o[c]) == std::string_view::npos) continue;
      std::string_view value = c + 1 < o.size() ? o.substr(c + 1) : (k + 1 < w.size() ? std::string_view(w[k + 1]) : "");
      if (o[c] == 'o') {
        const std::string setting = tivra_base::utf8::ascii_lower(value);
        if (setting.starts_with("forkafterauthentication") && setting.find("yes") != std::string::npos) return true;
      }
      break;
    }
  }
  return false;
}

void add_ssh_remote_command(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  std::size_t k = add_ssh_options(w, at, "BbcDEeFIiJLlmOoPpQRSWw", "", out);
  if (k < w.size() && w[k] == "--") ++k;
  // ssh reads options after the host too, up to the command.
  std::size_t command = k + 1;
  if (k < w.size()) command = add_ssh_options(w, k, "BbcDEeFIiJLlmOoPpQRSWw", "", out);
  std::string script;
  for (std::size_t j = command; j < w.size(); ++j) (script += w[j]) += ' ';
  if (!script.empty()) out.push_back(script_of(std::move(script), ssh_forks_after_connecting(w, at + 1, command), true));
}

// Whether a git setting's value is a command git runs: an alias (a shell
// command after "!"), a pager, an editor, the ssh command, helpers,
// drivers, filters, hooks and the programs it calls ("core.pager",
// "core.alternateRefsCommand", "uploadpack.packObjectsHook",
// "sendemail.toCmd", "gpg.ssh.defaultKeyCommand", "gpg.program",
// "submodule.x.update" …). `key` is in lower case.
bool git_setting_runs(std::string_view key) {
  static constexpr std::array<std::string_view, 17> command_settings{
      "pager",    "editor",   "askpass",  "fsmonitor",   "helper",     "driver",     "clean",   "smudge",  "process",
      "textconv", "external", "program",  "gitproxy",    "uploadpack", "receivepack", "smtpserver", "difffilter"};
  if (key.starts_with("alias.") || key.starts_with("pager.")) return true;
  const std::string_view last = key.substr(key.rfind('.') + 1);
  // A submodule's update may be a command ("!…"); a tool's path is the
  // program git runs for it.
  if (last == "update") return key.starts_with("submodule.");
  if (last == "path" || last == "httpd") {
    for (std::string_view tool : {"difftool.", "mergetool.", "man.", "browser.", "instaweb."})
      if (key.starts_with(tool)) return true;
    return false;
  }
  return last.ends_with("command") || last.ends_with("cmd") || last.ends_with("hook") ||
         std::find(command_settings.begin(), command_settings.end(), last) != command_settings.end();
}

// One setting git is given ("key=value"): its value handed on when git
// runs it.
void add_git_setting(std::string_view setting, std::vector<HandedCommand>& out) {
  const auto eq = setting.find('=');
  if (eq == std::string_view::npos) return;
  const std::string key = tivra_base::utf8::ascii_lower(setting.substr(0, eq));
  const std::string_view value = setting.substr(eq + 1);
  if (!git_setting_runs(key)) return;
  if (key.ends_with(".update") && !value.starts_with("!")) return;
  if (key.starts_with("alias.") && !value.starts_with("!")) {
    out.push_back(script_of("git " + std::string(value)));
    return;
  }
  out.push_back(script_of(std::string(value.starts_with("!") ? value.substr(1) : value)));
}

// The value an assignment before the program (its own, or env's) gives
// `name`; nothing when the command sets none.
std::optional<std::string_view> assigned_before(const std::vector<std::string>& w, std::size_t at,
                                                std::string_view name) {
  std::optional<std::string_view> value;
  for (std::size_t k = 0; k < at && k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (is_assignment(word) && word.starts_with(name) && word.size() > name.size() && word[name.size()] == '=')
      value = word.substr(name.size() + 1);
  }
  return value;
}

// git's settings given with -c, and with --config-env, whose value is the
// variable it names: the command's own assignment, this process's
// environment, or the variable as the line leaves it ("$NAME", read by
// the reading like any expansion).
void add_git_setting_commands(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  for (const GitHeadWord& o : read_git_head(w, at).options) {
    if (!o.option || !o.value) continue;
    if (o.option->effect == GitHeadEffect::SetsConfig) add_git_setting(*o.value, out);
    if (o.option->effect != GitHeadEffect::SetsConfigFromEnv) continue;
    const std::string_view config_env = *o.value;
    const auto eq = config_env.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view variable = config_env.substr(eq + 1);
    std::string value;
    if (const auto own = assigned_before(w, at, variable)) value = *own;
    else if (const auto held = tivra_base::env_get(std::string(variable).c_str())) value = *held;
    else value = "$" + std::string(variable);
    add_git_setting(std::string(config_env.substr(0, eq)) + "=" + value, out);
  }
}

// Variables whose value a program runs as a command: git's pager, editor,
// ssh and askpass programs and external diff, and the pager and editor
// every program that shows or edits text takes.
bool variable_is_a_command(std::string_view name) {
  static constexpr std::array<std::string_view, 17> names{
      "GIT_PAGER",        "GIT_EDITOR",  "GIT_SEQUENCE_EDITOR", "GIT_SSH_COMMAND", "GIT_SSH",
      "GIT_ASKPASS",      "SSH_ASKPASS", "GIT_EXTERNAL_DIFF",   "GIT_PROXY_COMMAND", "PAGER",
      "MANPAGER",         "EDITOR",      "VISUAL",              "LESSOPEN",        "LESSCLOSE",
      "SUDO_ASKPASS",     "SYSTEMD_PAGER"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The assignments a command makes (before its program, through env, or
// with export, declare, typeset, readonly or local) of variables a program
// runs: each value is handed on as the command it becomes. git's settings
// given by variables ("GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.pager
// GIT_CONFIG_VALUE_0=…", "GIT_CONFIG_PARAMETERS") count the same way; a
// value whose key is set elsewhere is read as a command.
void add_assigned_commands(const std::vector<std::string>& w, const std::vector<std::size_t>& chain, std::size_t at,
                           std::vector<HandedCommand>& out) {
  std::vector<std::string_view> assignments;
  const std::size_t before = chain.empty() ? w.size() : std::min(at, w.size());
  for (std::size_t k = 0; k < before; ++k) {
    if (is_assignment(w[k])) assignments.push_back(w[k]);
  }
  if (at < w.size()) {
    const std::string_view program = program_name(command_word(w[at]));
    if (program == "export" || program == "declare" || program == "typeset" || program == "readonly" ||
        program == "local") {
      for (std::size_t k = at + 1; k < w.size(); ++k) {
        if (is_assignment(w[k])) assignments.push_back(w[k]);
      }
    }
  }
  // Each GIT_CONFIG_KEY_<n> given, by its <n>, looked up once per value
  // (a line of many settings costs its length): every key given for a
  // number counts, whichever the shell ends up with.
  std::unordered_map<std::string_view, std::vector<std::string_view>> git_config_keys;
  constexpr std::string_view kKeyPrefix = "GIT_CONFIG_KEY_";
  for (std::string_view assignment : assignments) {
    if (!assignment.starts_with(kKeyPrefix)) continue;
    const auto eq = assignment.find('=');
    if (eq == kKeyPrefix.size() || assignment[eq - 1] == '+') continue;
    git_config_keys[assignment.substr(kKeyPrefix.size(), eq - kKeyPrefix.size())].push_back(assignment.substr(eq + 1));
  }
  for (std::string_view assignment : assignments) {
    const auto eq = assignment.find('=');
    std::string_view name = assignment.substr(0, eq);
    if (name.ends_with('+')) name.remove_suffix(1);
    std::string_view value = assignment.substr(eq + 1);
    if (variable_is_a_command(name)) {
      // less runs LESSOPEN's command after a "|" (or "||", "-|").
      if (name.starts_with("LESS")) value.remove_prefix(std::min(value.find_first_not_of("|-"), value.size()));
      out.push_back(script_of(std::string(value)));
    } else if (name == "GIT_CONFIG_PARAMETERS") {
      // Quoted "'key'='value'" pairs, as git quotes them.
      for (const SimpleCommand& pairs : read_shell_line(value).commands) {
        for (const ShellWord& setting : pairs.words) add_git_setting(setting.text, out);
      }
    } else if (name.starts_with("GIT_CONFIG_VALUE_")) {
      const auto keys = git_config_keys.find(name.substr(17));
      if (keys == git_config_keys.end()) {
        out.push_back(script_of(std::string(value)));
        continue;
      }
      for (std::string_view key : keys->second) add_git_setting(std::string(key) + "=" + std::string(value), out);
    }
  }
}

// rsync runs the string given with -e (--rsh) here, as the program that
// reaches the far side, and has the far side run --rsync-path's.
void add_rsync_remote_shell(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") break;
    if (o.starts_with("--rsh=")) {
      out.push_back(script_of(std::string(o.substr(6))));
    } else if (o == "--rsh") {
      if (k + 1 < w.size()) out.push_back(script_of(w[++k]));
    } else if (o.starts_with("--rsync-path=") || o == "--rsync-path") {
      // The program the far side's shell runs in rsync's place, given the
      // words of its server after it.
      const std::string value = o == "--rsync-path" ? (k + 1 < w.size() ? w[++k] : "") : std::string(o.substr(13));
      if (!value.empty()) out.push_back(script_of(value + " --server", false, true));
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

// What a tmux command does with its operands, as far as running goes.
enum class TmuxRuns {
  Nothing,
  Shell,      // they are a shell command (new-window, split-window, run-shell …)
  Keys,       // they are keys typed into a pane, whose shell runs them (send-keys)
  IfShell,    // a shell command, then tmux commands (if-shell)
  Commands,   // each is a string of tmux commands (confirm-before, command-prompt, choose-*)
  Bound,      // a key, then a tmux command's words (bind-key)
  Hook,       // a hook's name, then a string of tmux commands (set-hook)
  Menu,       // name, key and a string of tmux commands, by threes (display-menu)
  Option,     // an option's name and value; some values are shell commands (set-option)
  Buffer,     // text put in a paste buffer, which paste-buffer types into a pane (set-buffer)
  Paste,      // a paste buffer's text typed into a pane (paste-buffer)
};

struct TmuxCommand {
  std::string_view name;
  std::string_view alias;
  TmuxRuns runs = TmuxRuns::Nothing;
  // The short options that take a value.
  std::string_view value_letters;
};

// Every command tmux knows, in its own order: tmux takes a command by its
// alias, its name, or a prefix of its name no other name shares.
constexpr std::array<TmuxCommand, 90> kTmuxCommands{{
    {"attach-session", "attach"}, {"bind-key", "bind", TmuxRuns::Bound, "NT"}, {"break-pane", "breakp"},
    {"capture-pane", "capturep"}, {"choose-buffer", "", TmuxRuns::Commands, "FfKOt"},
    {"choose-client", "", TmuxRuns::Commands, "FfKOt"}, {"choose-tree", "", TmuxRuns::Commands, "FfKOt"},
    {"clear-history", "clearhist"}, {"clear-prompt-history", "clearphist"}, {"clock-mode", ""},
    {"command-prompt", "", TmuxRuns::Commands, "IptT"}, {"confirm-before", "confirm", TmuxRuns::Commands, "cpt"},
    {"copy-mode", ""}, {"customize-mode", ""}, {"delete-buffer", "deleteb"}, {"detach-client", "detach"},
    {"display-menu", "menu", TmuxRuns::Menu, "bcCHsStTxy"}, {"display-message", "display"},
    {"display-popup", "popup", TmuxRuns::Shell, "bcdehsStTwxy"}, {"display-panes", "displayp"},
    {"find-window", "findw"}, {"has-session", "has"}, {"if-shell", "if", TmuxRuns::IfShell, "t"},
    {"join-pane", "joinp"}, {"kill-pane", "killp"}, {"kill-server", ""}, {"kill-session", ""},
    {"kill-window", "killw"}, {"last-pane", "lastp"}, {"last-window", "last"}, {"link-window", "linkw"},
    {"list-buffers", "lsb"}, {"list-clients", "lsc"}, {"list-commands", "lscm"}, {"list-keys", "lsk"},
    {"list-panes", "lsp"}, {"list-sessions", "ls"}, {"list-windows", "lsw"}, {"load-buffer", "loadb"},
    {"lock-client", "lockc"}, {"lock-server", "lock"}, {"lock-session", "locks"}, {"move-pane", "movep"},
    {"move-window", "movew"}, {"new-session", "new", TmuxRuns::Shell, "cefFnstxy"},
    {"new-window", "neww", TmuxRuns::Shell, "ceFnt"}, {"next-layout", "nextl"}, {"next-window", "next"},
    {"paste-buffer", "pasteb", TmuxRuns::Paste, "bst"}, {"pipe-pane", "pipep", TmuxRuns::Shell, "t"}, {"previous-layout", "prevl"},
    {"previous-window", "prev"}, {"refresh-client", "refresh"}, {"rename-session", "rename"},
    {"rename-window", "renamew"}, {"resize-pane", "resizep"}, {"resize-window", "resizew"},
    {"respawn-pane", "respawnp", TmuxRuns::Shell, "cet"}, {"respawn-window", "respawnw", TmuxRuns::Shell, "cet"},
    {"rotate-window", "rotatew"}, {"run-shell", "run", TmuxRuns::Shell, "cdt"}, {"save-buffer", "saveb"},
    {"select-layout", "selectl"}, {"select-pane", "selectp"}, {"select-window", "selectw"},
    {"send-keys", "send", TmuxRuns::Keys, "cNt"}, {"send-prefix", ""}, {"server-access", ""},
    {"set-buffer", "setb", TmuxRuns::Buffer, "bnt"}, {"set-environment", "setenv"}, {"set-hook", "", TmuxRuns::Hook, "t"},
    {"set-option", "set", TmuxRuns::Option, "t"}, {"set-window-option", "setw", TmuxRuns::Option, "t"},
    {"show-buffer", "showb"}, {"show-environment", "showenv"}, {"show-hooks", ""}, {"show-messages", "showmsgs"},
    {"show-options", "show"}, {"show-prompt-history", "showphist"}, {"show-window-options", "showw"},
    {"source-file", "source"}, {"split-window", "splitw", TmuxRuns::Shell, "ceFlpt"},
    {"start-server", "start"}, {"suspend-client", "suspendc"}, {"swap-pane", "swapp"}, {"swap-window", "swapw"},
    {"switch-client", "switchc"}, {"unbind-key", "unbind"}, {"unlink-window", "unlinkw"}, {"wait-for", "wait"},
}};

// The command tmux runs for a command word: its alias or name, else the
// command whose name the word begins. Where the word begins several names
// tmux refuses it, unless an older tmux lacks the others: it is read as
// the first of them that runs something, which costs nothing where tmux
// refuses.
const TmuxCommand* tmux_command(std::string_view word) {
  if (word.empty()) return nullptr;
  for (const TmuxCommand& command : kTmuxCommands) {
    if (word == command.alias || word == command.name) return &command;
  }
  const TmuxCommand* first = nullptr;
  for (const TmuxCommand& command : kTmuxCommands) {
    if (!command.name.starts_with(word)) continue;
    if (command.runs != TmuxRuns::Nothing) return &command;
    if (first == nullptr) first = &command;
  }
  return first;
}

// The shell commands tmux runs from its formats, wherever a word may be
// one ("#(cmd)" in a message, a status line, a name): "##" is a "#" of the
// text. Each runs in tmux's server, apart from the line.
void add_format_jobs(std::string_view word, std::vector<HandedCommand>& out) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '#') continue;
    std::size_t run = i;
    while (run < word.size() && word[run] == '#') ++run;
    const bool job = (run - i) % 2 == 1 && run < word.size() && word[run] == '(';
    i = run - 1;
    if (!job) continue;
    std::size_t end = run + 1;
    for (int depth = 1; end < word.size(); ++end) {
      if (word[end] == '(') ++depth;
      if (word[end] == ')' && --depth == 0) break;
    }
    out.push_back(script_of(std::string(word.substr(run + 1, end - run - 1)), true));
    i = end;
  }
}

// A string of tmux commands ("run-shell 'x'; neww y") read as tmux reads
// it: quoted words, ";" between commands. Each is handed on as a tmux
// command line of its own, read in turn.
void add_tmux_string(std::string_view commands, std::vector<HandedCommand>& out) {
  const ShellLine reading = read_shell_line(commands);
  for (const SimpleCommand& command : reading.commands) {
    std::vector<std::string> words{"tmux"};
    for (const ShellWord& word : command.words) words.push_back(word.text);
    if (words.size() > 1) out.push_back(script_of(quoted_as_words(words), true));
  }
  if (reading.unread) {
    HandedCommand unread = script_of(std::string(), true);
    unread.unknown = true;
    out.push_back(std::move(unread));
  }
}

// What keys send-keys types leave on the pane's command line, as text for
// its shell: each key by its name (Space, Enter, Tab, "C-m" …) or, when it
// names none, the text it is, typed character by character; "-l" types
// every one as text, "-H" as bytes in hex. A key that edits the line in a
// way the text cannot follow (arrows, the history, a key with Meta) leaves
// what runs unknown: `unknown` is set and the text stops there.
struct TypedKeys {
  std::string text;
  bool unknown = false;
};

std::optional<char> control_key_char(char letter) {
  switch (static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))) {
    case 'm':
    case 'j': return '\n';
    case 'i': return '\t';
    case 'h':
    case '?': return '\b';
    case 'c':
    case 'u': return '\x15';  // the line is dropped
    case 'w': return '\x17';  // the word before is dropped
    default: return std::nullopt;
  }
}

// One key as tmux reads its name: the character it types ("\n" for Enter,
// "\b" for a backspace, "\x15" and "\x17" for the keys that drop the line
// or its last word), the text itself when the word names no key, or
// nothing for a key the reading cannot follow.
std::optional<std::string> key_typed(std::string_view key) {
  if (key.size() >= 2 && key[0] == '^') {
    if (key.size() > 2) return std::nullopt;
    const auto c = control_key_char(key[1]);
    return c ? std::optional<std::string>(std::string(1, *c)) : std::nullopt;
  }
  bool control = false, other_modifier = false;
  std::string_view rest = key;
  while (rest.size() >= 2 && rest[1] == '-') {
    const char m = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    if (m != 'c' && m != 'm' && m != 's') return std::string(key);  // no key: typed as text
    control = control || m == 'c';
    other_modifier = other_modifier || m != 'c';
    rest.remove_prefix(2);
  }
  if (rest.empty()) return std::string(key);
  auto named = [&](std::string_view name) { return tivra_base::utf8::iequals_ascii(rest, name); };
  std::optional<std::string> typed;
  if (named("Space")) typed = " ";
  else if (named("Enter") || named("KPEnter")) typed = "\n";
  else if (named("Tab")) typed = "\t";
  else if (named("BSpace")) typed = "\b";
  else if (rest.size() > 2 && rest.starts_with("0x") &&
           rest.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos) {
    // A key given by its code.
    unsigned code = 0;
    std::from_chars(rest.data() + 2, rest.data() + rest.size(), code, 16);
    if (code < 0x20 || code > 0x7e) return std::nullopt;
    typed = std::string(1, static_cast<char>(code));
  } else {
    static constexpr std::array<std::string_view, 31> keys{
        "F1",   "F2",     "F3",   "F4",    "F5",   "F6",    "F7",       "F8",   "F9",   "F10", "F11",
        "F12",  "IC",     "Insert", "DC",  "Delete", "Home", "End",     "NPage", "PageDown", "PgDn",
        "PPage", "PageUp", "PgUp", "BTab", "Escape", "Any",  "Up",      "Down", "Left", "Right"};
    static constexpr std::array<std::string_view, 8> key_families{"KP",          "Mouse",       "Wheel", "SecondClick",
                                                                  "DoubleClick", "TripleClick", "Paste", "Focus"};
    const bool known = std::any_of(keys.begin(), keys.end(), named) ||
                       std::any_of(key_families.begin(), key_families.end(), [&](std::string_view family) {
                         return rest.size() > family.size() &&
                                tivra_base::utf8::iequals_ascii(rest.substr(0, family.size()), family);
                       });
    if (known) return std::nullopt;
    const bool one_character = tivra_base::utf8::is_valid(rest) && tivra_base::utf8::char_count(rest) == 1;
    if (!one_character) return key == rest ? std::optional<std::string>(std::string(key)) : std::nullopt;
    typed = std::string(rest);
  }
  if (other_modifier) return std::nullopt;
  if (!control) return typed;
  if (typed->size() != 1) return std::nullopt;
  const auto c = control_key_char((*typed)[0]);
  return c ? std::optional<std::string>(std::string(1, *c)) : std::nullopt;
}

// `keys` typed `repeat` times, as the pane's line holds them.
TypedKeys typed_keys(std::span<const std::string> keys, bool literal, bool hex, std::size_t repeat) {
  TypedKeys out;
  std::string& text = out.text;
  auto line_start = [&] {
    const auto feed = text.rfind('\n');
    return feed == std::string::npos ? 0 : feed + 1;
  };
  auto type = [&](std::string_view typed) {
    for (char c : typed) {
      if (c == '\b') {
        if (text.size() > line_start()) text.pop_back();
      } else if (c == '\x15') {
        text.resize(line_start());
      } else if (c == '\x17') {
        const std::size_t from = line_start();
        while (text.size() > from && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        while (text.size() > from && text.back() != ' ' && text.back() != '\t') text.pop_back();
      } else {
        text.push_back(c);
      }
    }
  };
  for (std::size_t r = 0; r < repeat && !out.unknown; ++r) {
    for (const std::string& key : keys) {
      if (literal) {
        type(key);
      } else if (hex) {
        unsigned byte = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), byte, 16);
        if (error != std::errc() || end != key.data() + key.size() || byte > 0xff || byte == 0x1b) {
          out.unknown = true;
          break;
        }
        type(std::string(1, static_cast<char>(byte)));
      } else if (const auto typed = key_typed(key)) {
        type(*typed);
      } else {
        out.unknown = true;
        break;
      }
    }
  }
  return out;
}

// The most times a run of keys is read as typed again ("-N"), and the most
// text the repeats may make: past either, what they type is not read.
constexpr std::size_t kMaxKeyRepeats = 64;
constexpr std::size_t kMaxRepeatedKeysText = 64 * 1024;

void add_tmux_command(std::span<const std::string> w, std::vector<HandedCommand>& out);

// tmux's words for one command or several: a word ";" between two, and a
// word ending in ";" (not "\;") ends the one it belongs to.
void add_tmux_words(std::span<const std::string> w, std::vector<HandedCommand>& out) {
  std::vector<std::string> command;
  for (const std::string& word : w) {
    if (!word.ends_with(';') || word.ends_with("\\;")) {
      command.push_back(word.ends_with("\\;") ? word.substr(0, word.size() - 2) + ";" : word);
      continue;
    }
    if (word.size() > 1) command.push_back(word.substr(0, word.size() - 1));
    if (!command.empty()) add_tmux_command(command, out);
    command.clear();
  }
  if (!command.empty()) add_tmux_command(command, out);
}

// One tmux command: what it runs, types, or runs later as tmux commands.
void add_tmux_command(std::span<const std::string> w, std::vector<HandedCommand>& out) {
  for (const std::string& word : w) add_format_jobs(word, out);
  const TmuxCommand* command = tmux_command(w.front());
  if (command == nullptr || command->runs == TmuxRuns::Nothing) return;
  std::string flags;
  std::size_t k = 1;
  for (; k < w.size() && w[k].size() > 1 && w[k].starts_with("-"); ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      ++k;
      break;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      flags.push_back(o[c]);
      if (command->value_letters.find(o[c]) != std::string_view::npos) {
        if (o[c] == 'N' && command->runs == TmuxRuns::Keys) {
          flags += c + 1 < o.size() ? std::string(o.substr(c + 1)) : (k + 1 < w.size() ? w[k + 1] : "");
          flags.push_back(' ');
        }
        if (c + 1 == o.size()) ++k;
        break;
      }
    }
  }
  const auto operands = w.subspan(std::min(k, w.size()));
  auto has = [&](char flag) { return flags.find(flag) != std::string::npos; };
  switch (command->runs) {
    case TmuxRuns::Nothing: return;
    case TmuxRuns::Shell: {
      if (operands.empty()) return;
      if (command->name == "run-shell" && has('C')) {
        for (const std::string& o : operands) add_tmux_string(o, out);
        return;
      }
      // An attached session runs on the line's own terminal; everything
      // else runs in tmux's server, apart from the line.
      const bool detached = command->name != "new-session" || has('d');
      out.push_back(script_of(operands.size() == 1 ? operands.front() : quoted_as_words(operands), detached));
      return;
    }
    case TmuxRuns::Keys: {
      // Copy mode's commands (-X) type nothing.
      if (operands.empty() || has('X')) return;
      std::size_t repeat = 1;
      if (const auto n = flags.find('N'); n != std::string::npos) {
        const std::string_view count = std::string_view(flags).substr(n + 1, flags.find(' ', n) - n - 1);
        const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), repeat);
        if (error != std::errc() || end != count.data() + count.size()) repeat = kMaxKeyRepeats + 1;
        std::size_t text = 0;
        for (const std::string& key : operands) text += key.size() + 1;
        if (repeat > 1 && repeat * text > kMaxRepeatedKeysText) repeat = kMaxKeyRepeats + 1;
      }
      TypedKeys typed;
      // Keys with formats expanded (-F) type what only running tells.
      if (repeat > kMaxKeyRepeats || (has('F') && std::any_of(operands.begin(), operands.end(), [](const std::string& o) {
                                        return o.find('#') != std::string::npos;
                                      })))
        typed.unknown = true;
      else
        typed = typed_keys(operands, has('l'), has('H'), repeat);
      HandedCommand keys = script_of(std::move(typed.text), true);
      keys.unknown = typed.unknown;
      out.push_back(std::move(keys));
      return;
    }
    case TmuxRuns::IfShell:
      if (operands.empty()) return;
      if (!has('F')) out.push_back(script_of(operands.front(), true));
      for (const std::string& o : operands.subspan(1)) add_tmux_string(o, out);
      return;
    case TmuxRuns::Commands:
      for (const std::string& o : operands) add_tmux_string(o, out);
      return;
    case TmuxRuns::Bound:
      if (operands.size() > 1) {
        std::vector<std::string> words{"tmux"};
        words.insert(words.end(), operands.begin() + 1, operands.end());
        out.push_back(script_of(quoted_as_words(words), true));
      }
      return;
    case TmuxRuns::Hook:
      if (operands.size() > 1 && !has('u')) add_tmux_string(operands[1], out);
      return;
    case TmuxRuns::Menu:
      for (std::size_t m = 0; m < operands.size();) {
        if (operands[m].empty()) {
          ++m;
          continue;
        }
        if (m + 2 < operands.size()) add_tmux_string(operands[m + 2], out);
        m += 3;
      }
      return;
    case TmuxRuns::Option: {
      // The options whose value tmux runs as a shell command, and the
      // aliases whose value is a tmux command line, each by its name or a
      // prefix of it (tmux refuses one several options share); an array
      // option's index ("command-alias[100]") names the same option.
      if (operands.size() < 2 || has('u')) return;
      std::string_view option = operands[0];
      option = option.substr(0, option.find('['));
      auto names = [&](std::string_view full) { return !option.empty() && full.starts_with(option); };
      if (names("default-command") || names("default-shell") || names("copy-command") || names("lock-command") ||
          names("editor"))
        out.push_back(script_of(operands[1], true));
      if (names("command-alias")) {
        const std::string_view alias = operands[1];
        if (const auto eq = alias.find('='); eq != std::string_view::npos) add_tmux_string(alias.substr(eq + 1), out);
      }
      return;
    }
    case TmuxRuns::Buffer:
      // What paste-buffer types into a pane later, as send-keys -l would.
      if (!operands.empty()) out.push_back(script_of(operands.back(), true));
      return;
    case TmuxRuns::Paste: {
      // A buffer's text typed into a pane: what it holds only tmux knows.
      HandedCommand pasted = script_of(std::string(), true);
      pasted.unknown = true;
      out.push_back(std::move(pasted));
      return;
    }
  }
}

// tmux's own "-c" runs a shell command; its other words are its commands.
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
  if (k < w.size()) add_tmux_words(std::span(w).subspan(k), out);
}

// Names in code that start a program and hand back a handle to it without
// waiting for it to end: asyncio's subprocesses (the module's and an event
// loop's), trio's and anyio's processes.
bool starts_without_waiting(std::string_view token) {
  static constexpr std::array<std::string_view, 5> names{"create_subprocess_exec", "create_subprocess_shell",
                                                         "subprocess_exec", "subprocess_shell", "open_process"};
  return std::find(names.begin(), names.end(), token) != names.end();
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
         starts_without_waiting(token) || std::find(names.begin(), names.end(), token) != names.end();
}

// Names in code that start a program and leave it running: the code does
// not wait for it.
bool leaves_running(std::string_view token) {
  if (token.starts_with("spawn")) return !token.ends_with("Sync") && !token.ends_with("sync");
  static constexpr std::array<std::string_view, 11> names{"Popen",    "popen",      "fork",   "proc_open",
                                                          "startfile", "detached",  "unref",  "setsid",
                                                          "start_new_session", "daemon", "nohup"};
  return token.starts_with("posix_spawn") || starts_without_waiting(token) ||
         std::find(names.begin(), names.end(), token) != names.end();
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
void add_code_commands(std::string_view code, bool javascript, std::vector<HandedCommand>& out,
                       bool starts_anyway = false) {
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
  if (!runs && !starts_anyway) return;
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

// Whether awk code pipes to or from a command: a "|" (or gawk's "|&")
// between two expressions ("print x | \"sh\"", "\"cmd\" | getline", "print
// | cmd"), which runs the command with a shell; "||" is a logical or, and
// a "|" inside a string or a regular expression ("/a|b/") is text.
bool awk_pipes_commands(std::string_view code) {
  bool operand_expected = true;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      while (i < code.size() && code[i] != '\n') ++i;
      operand_expected = true;
      continue;
    }
    if (c == '"' || (c == '/' && operand_expected)) {
      for (++i; i < code.size() && code[i] != c && code[i] != '\n'; ++i) {
        if (code[i] == '\\') ++i;
      }
      operand_expected = false;
      continue;
    }
    if (c == '|') {
      if (i + 1 < code.size() && code[i + 1] == '|') {
        ++i;
        operand_expected = true;
        continue;
      }
      return true;
    }
    if (code_identifier_char(c) || c == '$') {
      std::size_t end = i;
      while (end < code.size() && (code_identifier_char(code[end]) || code[end] == '$' || code[end] == '.')) ++end;
      const std::string_view word = code.substr(i, end - i);
      operand_expected = word == "print" || word == "printf" || word == "return" || word == "in" || word == "$";
      i = end - 1;
      continue;
    }
    operand_expected = c != ')' && c != ']';
  }
  return false;
}

bool versioned(std::string_view program, std::string_view family) {
  return program.starts_with(family) &&
         std::all_of(program.begin() + static_cast<std::ptrdiff_t>(family.size()), program.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// The family of an interpreter by its name ("python3.12" is python, "php8.2"
// php, "nodejs" node); empty for any other program.
std::string_view interpreter_family(std::string_view program) {
  for (std::string_view family : {"python", "pypy", "perl", "ruby", "php", "lua", "node"}) {
    if (versioned(program, family)) return family == "pypy" ? "python" : family;
  }
  if (program == "nodejs" || program == "deno" || program == "bun") return "node";
  if (program == "luajit") return "lua";
  if (program == "awk" || program == "gawk" || program == "mawk" || program == "nawk") return "awk";
  static constexpr std::array<std::string_view, 12> others{"osascript", "Rscript", "tclsh",  "pwsh",
                                                           "powershell", "jshell", "swift", "groovy",
                                                           "scala",     "kotlin",  "elixir", "erl"};
  return std::find(others.begin(), others.end(), program) != others.end() ? program : std::string_view();
}

// Whether `option` gives the interpreter the code it runs as its next
// word: "-c", "-e" and the clusters holding them ("-Sc", "-le", "-pe"),
// and each family's own ("php -r", "node -p", "erl -eval").
bool gives_code(std::string_view family, std::string_view option) {
  if (patterns::preceding_token_is_exec_context(std::string(option) + " ")) return true;
  if (family == "php") return option == "-r" || option == "-B" || option == "-R" || option == "--run";
  if (family == "node") return option == "-p" || option == "--print";
  if (family == "erl") return option == "-eval";
  return false;
}

// An option of the family that takes the next word as its value (not code).
bool takes_value(std::string_view family, std::string_view option) {
  static constexpr std::array<std::string_view, 3> python{"-W", "-X", "--check-hash-based-pycs"};
  static constexpr std::array<std::string_view, 10> node{"-r",      "--require", "--import", "--loader",
                                                         "--experimental-loader", "-C", "--conditions",
                                                         "--title", "--input-type", "--env-file"};
  static constexpr std::array<std::string_view, 4> ruby{"-I", "-r", "-C", "-E"};
  static constexpr std::array<std::string_view, 2> php{"-c", "-d"};
  auto in = [&](auto& names) { return std::find(names.begin(), names.end(), option) != names.end(); };
  return (family == "python" && in(python)) || (family == "node" && in(node)) || (family == "ruby" && in(ruby)) ||
         (family == "php" && in(php));
}

// The code a program is given on its line ("python3 -c '…'", "perl -e
// '…'", "node -p '…'", "php -r '…'", awk's program).
void add_interpreter_code(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  const std::string_view program = program_name(command_word(w[at]));
  if (words_are_data_to(program) || hands_on_a_script(program)) return;
  const std::string_view family = interpreter_family(program);
  const bool javascript = family == "node";
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view word = w[k];
    for (std::string_view glued : {"--eval=", "--print=", "--command="}) {
      if (word.starts_with(glued)) add_code_commands(word.substr(glued.size()), javascript, out);
    }
    if (!code_word_holds_blank(word) || !gives_code(family, w[k - 1])) continue;
    add_code_commands(word, javascript, out);
  }
  // awk's program is its first operand, unless -f names a file of it.
  if (family != "awk") return;
  auto add_awk = [&](std::string_view code) { add_code_commands(code, false, out, awk_pipes_commands(code)); };
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      if (k + 1 < w.size()) add_awk(w[k + 1]);
      return;
    }
    if (o.starts_with("-f") || o == "--file" || o.starts_with("--file=") || o == "-e" || o == "--source") return;
    if (o == "-F" || o == "-v" || o == "--assign" || o == "--field-separator") {
      ++k;
      continue;
    }
    if (o.size() > 1 && o.starts_with("-")) continue;
    add_awk(o);
    return;
  }
}

// The file awk's -f (or --file) names, the first of them; nothing when
// none does.
std::optional<std::string_view> awk_program_file(const std::vector<std::string>& w, std::size_t at) {
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--" || !o.starts_with("-")) return std::nullopt;
    if (o == "-f" || o == "--file") return k + 1 < w.size() ? std::optional<std::string_view>(w[k + 1]) : std::nullopt;
    if (o.starts_with("--file=")) return o.substr(7);
    if (o.starts_with("-f")) return o.substr(2);
    if (o == "-F" || o == "-v" || o == "--assign" || o == "--field-separator") ++k;
  }
  return std::nullopt;
}

bool zip_or_sort(std::string_view program) { return program == "zip" || program == "sort"; }

// The programs archivers and sort run: tar's compressor ("-I", "--use-
// compress-program"), the command it feeds each file to ("--to-command"),
// its volume scripts ("-F", "--info-script", "--new-volume-script"), its
// checkpoint action ("--checkpoint-action=exec=…") and remote shells; zip's
// test command ("-TT", "--unzip-command"); sort's compressor.
void add_archiver_programs(const std::vector<std::string>& w, std::size_t at, std::string_view program,
                           std::vector<HandedCommand>& out) {
  std::vector<std::string_view> long_names;
  std::string_view value_letters, program_letters;
  if (program == "tar" || program == "gtar" || program == "bsdtar") {
    long_names = {"use-compress-program", "to-command", "info-script", "new-volume-script", "rsh-command",
                  "rmt-command"};
    value_letters = program == "bsdtar" ? "bCfHLNsTWX" : "bCfFgHIKLNTVX";
    program_letters = program == "bsdtar" ? "" : "IF";
  } else if (program == "zip") {
    long_names = {"unzip-command"};
  } else if (program == "sort") {
    long_names = {"compress-program"};
    value_letters = "kStT";
  } else {
    return;
  }
  std::size_t from = at + 1;
  // tar's first word, when no "-" leads it, is a cluster of its old
  // options ("tar cIf prog x.tar ."): each that takes a value takes the
  // next word after the cluster, in turn.
  if (!zip_or_sort(program) && from < w.size() && !w[from].starts_with("-")) {
    std::size_t next = from + 1;
    for (const char letter : std::string_view(w[from])) {
      if (value_letters.find(letter) == std::string_view::npos || next >= w.size()) continue;
      if (program_letters.find(letter) != std::string_view::npos) out.push_back(script_of(w[next]));
      ++next;
    }
    from = next;
  }
  for (std::size_t k = from; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") break;
    if (o.starts_with("--")) {
      const auto eq = o.find('=');
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) value = o.substr(eq + 1);
      const std::string_view name = o.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      if (name.starts_with("checkpoint-a") && value && value->starts_with("exec=")) {
        out.push_back(script_of(std::string(value->substr(5))));
        continue;
      }
      // A long option by any prefix no other shares.
      if (name.size() < 3 || std::none_of(long_names.begin(), long_names.end(),
                                          [&](std::string_view full) { return full.starts_with(name); }))
        continue;
      if (!value && k + 1 < w.size()) value = w[++k];
      if (value) out.push_back(script_of(std::string(*value)));
    } else if (program == "zip" && o.starts_with("-TT")) {
      // "-TT cmd", "-TT=cmd" and "-TTcmd".
      if (o.size() > 3) out.push_back(script_of(std::string(o.substr(o[3] == '=' ? 4 : 3))));
      else if (k + 1 < w.size()) out.push_back(script_of(w[++k]));
    } else if (o.size() > 1 && o[0] == '-') {
      for (std::size_t c = 1; c < o.size(); ++c) {
        if (value_letters.find(o[c]) == std::string_view::npos) continue;
        std::string value = c + 1 < o.size() ? std::string(o.substr(c + 1)) : (k + 1 < w.size() ? w[++k] : "");
        if (program_letters.find(o[c]) != std::string_view::npos && !value.empty()) out.push_back(script_of(value));
        break;
      }
    }
  }
}

// start-stop-daemon told to start a program: the one --startas (or else
// --exec) names, run with the words after "--"; with --background it runs
// apart from the line, as a daemon of its own.
void add_daemon_start(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  constexpr std::string_view kValueLetters = "xapnugsRcrdNPIkO";
  static constexpr std::array<std::string_view, 18> valued{
      "exec",   "startas", "pidfile",   "name",   "user",     "group",   "signal", "retry",  "chuid",
      "chroot", "chdir",   "nicelevel", "procsched", "iosched", "umask", "output", "ppid", "notify-timeout"};
  bool starts = false, background = false;
  std::optional<std::string> exec, startas;
  std::size_t k = at + 1;
  for (; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      ++k;
      break;
    }
    if (o.size() < 2 || o[0] != '-') continue;
    if (o.starts_with("--")) {
      const auto eq = o.find('=');
      const std::string_view name = o.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      if (name == "start") {
        starts = true;
        continue;
      }
      background = background || long_option_is(o, "background");
      // getopt_long takes a prefix no other option shares.
      const auto full = std::find_if(valued.begin(), valued.end(),
                                     [&](std::string_view v) { return !name.empty() && v.starts_with(name); });
      if (full == valued.end()) continue;
      std::optional<std::string> value;
      if (eq != std::string_view::npos) value = std::string(o.substr(eq + 1));
      else if (k + 1 < w.size()) value = w[++k];
      if (*full == "exec") exec = value;
      if (*full == "startas") startas = value;
      continue;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      starts = starts || o[c] == 'S';
      background = background || o[c] == 'b';
      if (kValueLetters.find(o[c]) == std::string_view::npos) continue;
      std::optional<std::string> value;
      if (c + 1 < o.size()) value = std::string(o.substr(c + 1));
      else if (k + 1 < w.size()) value = w[++k];
      if (o[c] == 'x') exec = value;
      if (o[c] == 'a') startas = value;
      break;
    }
  }
  const std::optional<std::string>& program = startas ? startas : exec;
  if (!starts || !program) return;
  std::vector<std::string> words{*program};
  words.insert(words.end(), w.begin() + static_cast<std::ptrdiff_t>(std::min(k, w.size())), w.end());
  out.push_back(script_of(quoted_as_words(words), background));
}

// Programs that are a recursive, forced delete of their operands under
// another name (the package tools' "rimraf" and "del-cli"): read as rm.
void add_delete_as_rm(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  std::vector<std::string> words{"rm", "-rf", "--"};
  bool options = true;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    if (options && w[k] == "--") {
      options = false;
    } else if (!options || !w[k].starts_with("-")) {
      words.push_back(w[k]);
    }
  }
  if (words.size() > 3) out.push_back(script_of(quoted_as_words(words)));
}

bool reads_makefile_from_input(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view program = program_name(command_word(w[at]));
  return (program == "make" || program == "gmake") && reads::make_reads_makefile_from_input(w, at);
}

// The text of the commands within `text` from `open` (just past "$(" or
// "${") to its closing bracket, brackets inside counted.
std::string_view make_call_text(std::string_view text, std::size_t open, char close) {
  const char opening = close == ')' ? '(' : '{';
  int depth = 1;
  for (std::size_t k = open; k < text.size(); ++k) {
    if (text[k] == opening) ++depth;
    if (text[k] == close && --depth == 0) return text.substr(open, k - open);
  }
  return text.substr(open);
}

// The shell commands a makefile has make run, each read as a line of its
// own: its recipes (the lines a tab begins, a rule's text after ";"), the
// values of "!=" assignments and what "$(shell …)" runs. make's own
// variables in them stay as written, words only running tells.
std::string makefile_shell_text(std::string_view makefile) {
  std::string out;
  auto add = [&](std::string_view command) {
    while (!command.empty() && (command.front() == '@' || command.front() == '-' || command.front() == '+' ||
                                command.front() == ' ' || command.front() == '\t'))
      command.remove_prefix(1);
    if (!command.empty()) (out += command) += '\n';
  };
  std::size_t start = 0;
  while (start <= makefile.size()) {
    const std::size_t end = std::min(makefile.find('\n', start), makefile.size());
    const std::string_view line = makefile.substr(start, end - start);
    start = end + 1;
    for (std::size_t at = line.find("shell"); at != std::string_view::npos; at = line.find("shell", at + 1)) {
      if (at < 2 || line[at - 2] != '$' || (line[at - 1] != '(' && line[at - 1] != '{')) continue;
      add(make_call_text(line, at + 5, line[at - 1] == '(' ? ')' : '}'));
    }
    if (line.starts_with('\t')) {
      add(line.substr(1));
      continue;
    }
    if (const auto assigned = line.find("!="); assigned != std::string_view::npos) {
      add(line.substr(assigned + 2));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || (colon + 1 < line.size() && line[colon + 1] == '=')) continue;
    if (const auto semicolon = line.find(';', colon); semicolon != std::string_view::npos) add(line.substr(semicolon + 1));
  }
  return out;
}

// cmake's command-line tool ("cmake -E …"): its commands that remove,
// move, copy, link or make files, read as the programs that do the same
// ("remove_directory" is "rm -rf", "rename" is "mv", "copy" is "cp" …),
// and those that run a command ("env", "chdir", "time").
void add_cmake_tool_commands(const std::vector<std::string>& w, std::size_t at, std::vector<HandedCommand>& out) {
  std::size_t k = at + 1;
  while (k < w.size() && w[k] != "-E") ++k;
  if (k + 1 >= w.size()) return;
  const std::string_view tool = w[k + 1];
  const auto args = std::span(w).subspan(k + 2);
  // Each tool and the program words it stands for, blank-separated.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> programs{{
      {"rm", "rm"},
      {"remove", "rm"},
      {"remove_directory", "rm -rf --"},
      {"rename", "mv --"},
      {"copy", "cp"},
      {"copy_if_different", "cp"},
      {"copy_if_newer", "cp"},
      {"copy_directory", "cp -r --"},
      {"copy_directory_if_different", "cp -r --"},
      {"copy_directory_if_newer", "cp -r --"},
      {"create_symlink", "ln -s --"},
      {"create_hardlink", "ln --"},
      {"make_directory", "mkdir -p --"},
      {"touch", "touch --"},
      {"tar", "tar"},
  }};
  std::vector<std::string> words;
  for (const auto& [name, as] : programs) {
    if (name != tool) continue;
    for (std::size_t from = 0; from < as.size();) {
      const std::size_t blank = std::min(as.find(' ', from), as.size());
      words.emplace_back(as.substr(from, blank - from));
      from = blank + 1;
    }
    words.insert(words.end(), args.begin(), args.end());
  }
  if (tool == "env" || tool == "time") {
    words = {std::string(tool == "env" ? "env" : "command")};
    // cmake's env takes "--modify OP" where env takes none.
    for (std::size_t j = 0; j < args.size(); ++j) {
      if (tool == "env" && args[j] == "--modify") ++j;
      else words.push_back(args[j]);
    }
  }
  if (tool == "chdir" && args.size() > 1) {
    out.push_back(script_of("cd -- " + quoted_as_words(args.subspan(0, 1)) + " && " + quoted_as_words(args.subspan(1))));
    return;
  }
  if (words.size() > 1) out.push_back(script_of(quoted_as_words(words)));
}

// A word a command would lead with once its case is folded: the shell's
// own words never fold ("IF" is no "if").
bool reserved_once_folded(std::string_view word) {
  static constexpr std::array<std::string_view, 21> reserved{
      "if", "then", "else", "elif", "fi",       "do",   "done", "case", "esac", "while", "until",
      "for", "select", "function", "in", "time", "coproc", "{",  "}",    "!",    "[["};
  return std::find(reserved.begin(), reserved.end(), word) != reserved.end();
}

// The package tools that run a package's program named after them.
bool runs_a_package(std::string_view program) {
  static constexpr std::array<std::string_view, 7> tools{"npx", "bunx", "pnpx", "npm", "pnpm", "yarn", "bun"};
  return std::find(tools.begin(), tools.end(), program) != tools.end();
}

// The command's program words as the programs that run read them: each
// name in lower case (a file system that folds case, as a Mac's does,
// finds "RM" as rm, "Claude" as claude), and a package name's version
// dropped where a package tool runs it ("rimraf@5", "@scope/x@1.2").
// Each word that reads otherwise, by its place; none when all read as
// written. The chain is worked out again as words change: "SUDO RM" is
// sudo running rm.
std::vector<std::pair<std::size_t, std::string>> program_words_as_run(const std::vector<std::string>& w,
                                                                      const std::vector<std::size_t>& chain) {
  std::vector<std::pair<std::size_t, std::string>> renamed;
  auto fold_upper = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  bool any = false;
  for (std::size_t p : chain) {
    const std::string_view name = program_name(command_word(w[p]));
    any = any || fold_upper(name) || name.find('@', 1) != std::string_view::npos;
  }
  if (!any) return renamed;
  std::vector<std::string> words = w;
  std::vector<std::size_t> programs = chain;
  for (std::size_t round = 0; round <= words.size(); ++round) {
    bool changed = false;
    for (std::size_t c = 0; c < programs.size(); ++c) {
      std::string& word = words[programs[c]];
      const std::size_t name_at = word.rfind('/') == std::string::npos ? word.size() - command_word(word).size()
                                                                         : word.rfind('/') + 1;
      std::string read = word;
      for (std::size_t k = name_at; k < read.size(); ++k) {
        if (read[k] >= 'A' && read[k] <= 'Z') read[k] = static_cast<char>(read[k] - 'A' + 'a');
      }
      if (reserved_once_folded(std::string_view(read).substr(name_at))) read = word;
      if (c > 0 && runs_a_package(program_name(command_word(words[programs[c - 1]])))) {
        if (const auto at = read.find('@', name_at + 1); at != std::string::npos) read.resize(at);
      }
      if (read == word) continue;
      word = std::move(read);
      changed = true;
    }
    if (!changed) break;
    programs = program_chain(words);
  }
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (words[k] != w[k]) renamed.emplace_back(k, std::move(words[k]));
  }
  return renamed;
}

}  // namespace

std::vector<HandedCommand> handed_commands(const std::vector<std::string>& w, const std::vector<std::size_t>& chain,
                                           std::size_t at) {
  std::vector<HandedCommand> out;
  add_assigned_commands(w, chain, at, out);
  if (chain.empty()) return out;
  if (auto renamed = program_words_as_run(w, chain); !renamed.empty()) {
    HandedCommand itself;
    itself.end = w.size();
    itself.renamed = std::move(renamed);
    out.push_back(std::move(itself));
  }
  add_sudo_shell_script(w, chain, out);
  if (at >= w.size()) return out;
  const std::string_view name = program_name(command_word(w[at]));
  if (auto script = inner_script(std::span(w).subspan(at))) out.push_back(script_of(std::move(*script)));
  if (name == "ssh") add_ssh_remote_command(w, at, out);
  else if (name == "scp") add_ssh_options(w, at, "cDFiJloPSX", "S", out);
  else if (name == "sftp") add_ssh_options(w, at, "BbcDFiJloPRSs", "SD", out);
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
  } else if (name == "rimraf" || name == "del-cli") {
    add_delete_as_rm(w, at, out);
  } else if (name == "start-stop-daemon") {
    add_daemon_start(w, at, out);
  } else if (name == "cmake") {
    add_cmake_tool_commands(w, at, out);
  } else if (name == "sed" || name == "gsed") {
    for (HandedCommand& h : sed_commands(w, at)) out.push_back(std::move(h));
  } else {
    add_archiver_programs(w, at, name, out);
    add_interpreter_code(w, at, out);
    for (HandedCommand& h : escape_commands(w, at)) out.push_back(std::move(h));
  }
  return out;
}

namespace {

// tmux in control mode ("-C", "-CC") reads its commands from its input.
bool tmux_reads_commands_from_input(const std::vector<std::string>& w, std::size_t at) {
  if (program_name(command_word(w[at])) != "tmux") return false;
  for (std::size_t k = at + 1; k < w.size() && w[k].size() > 1 && w[k].starts_with("-") && w[k] != "--"; ++k) {
    const std::string_view o = w[k];
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (o[c] == 'C') return true;
      if (std::string_view("cfLST").find(o[c]) == std::string_view::npos) continue;
      if (c + 1 == o.size()) ++k;
      break;
    }
  }
  return false;
}

}  // namespace

bool reads_code_from_input(const std::vector<std::string>& w, std::size_t at) {
  if (at >= w.size()) return false;
  if (reads_escapes_from_input(w, at) || tmux_reads_commands_from_input(w, at)) return true;
  if (reads_makefile_from_input(w, at)) return true;
  const std::string_view program = program_name(command_word(w[at]));
  const std::string_view family = interpreter_family(program);
  // A script file that is the input itself ("/dev/stdin"), or a process
  // substitution's.
  auto input_script = [](std::string_view file) {
    return file == "-" || file == kSubstitutedFile || names_standard_input(file);
  };
  if (family == "awk") {
    const auto file = awk_program_file(w, at);
    return file && input_script(*file);
  }
  if (program == "sed" || program == "gsed") return sed_reads_script_from_input(w, at);
  static constexpr std::array<std::string_view, 8> readers{"python", "perl", "ruby", "php", "lua", "osascript",
                                                           "tclsh", "node"};
  if (std::find(readers.begin(), readers.end(), family) == readers.end() || program == "deno" || program == "bun")
    return false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (input_script(o)) return true;
    if (o == "--") return k + 1 >= w.size() || input_script(w[k + 1]);
    if (!o.starts_with("-")) return false;
    // Code of its own, a module or a file to run.
    if (gives_code(family, o) || o == "-m" || o == "-f" || o.starts_with("--eval") || o.starts_with("--print")) return false;
    if (takes_value(family, o)) ++k;
  }
  return true;
}

std::vector<HandedCommand> code_input_commands(std::string_view code, const std::vector<std::string>& w,
                                               std::size_t at) {
  std::vector<HandedCommand> out;
  if (at >= w.size()) return out;
  if (reads_makefile_from_input(w, at)) {
    if (std::string script = makefile_shell_text(code); !script.empty()) out.push_back(script_of(std::move(script)));
    return out;
  }
  const std::string_view program = program_name(command_word(w[at]));
  const std::string_view family = interpreter_family(program);
  if (family == "awk") add_code_commands(code, false, out, awk_pipes_commands(code));
  else if (!family.empty()) add_code_commands(code, family == "node", out);
  if (program == "sed" || program == "gsed") {
    for (HandedCommand& h : sed_script_commands(code)) out.push_back(std::move(h));
  }
  if (tmux_reads_commands_from_input(w, at)) {
    std::size_t from = 0;
    while (from <= code.size()) {
      const std::size_t feed = std::min(code.find('\n', from), code.size());
      add_tmux_string(code.substr(from, feed - from), out);
      from = feed + 1;
    }
  }
  for (HandedCommand& h : input_escape_commands(code, w, at)) out.push_back(std::move(h));
  return out;
}

bool is_interpreter(std::string_view program) { return !interpreter_family(program).empty(); }

bool program_words_read_otherwise(const std::vector<std::string>& words, const std::vector<std::size_t>& chain) {
  return !program_words_as_run(words, chain).empty();
}

}  // namespace tivra_classifier::classifier::words
