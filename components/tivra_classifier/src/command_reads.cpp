#include "command_reads.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "find_command.hpp"
#include "listing_reads.hpp"
#include "sed_script.hpp"
#include "secret_words.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::reads {

namespace {

using words::long_option_is;

bool listed(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The reading tools of a read-only pipeline.
constexpr std::string_view kPipelineTools[] = {
    "grep",  "egrep",    "fgrep",    "rg",    "ag",    "cat",     "head",     "tail",     "less",  "more",
    "nl",    "ls",       "find",     "fd",    "stat",  "file",    "du",       "df",       "wc",    "sort",
    "uniq",  "cut",      "tr",       "sed",   "column", "comm",   "join",     "paste",    "fold",  "rev",
    "echo",  "printf",   "basename", "dirname", "pwd", "realpath", "readlink", "which",   "type",  "command",
    "env",   "date",     "sysctl",   "hostname", "whoami", "id",   "uname",    "git",      "xargs", "cd",
    "pushd", "popd",     "export",   "true",  "false", "test",    ":",        "["};

// The tools that may name a gate file and leave it as it is.
constexpr std::string_view kGateFileTools[] = {
    "cat",    "less",   "more",   "head", "tail",   "nl",      "ls",     "stat",     "file",  "wc",
    "grep",   "egrep",  "fgrep",  "rg",   "md5",    "md5sum",  "shasum", "sha256sum", "cksum", "od",
    "hexdump", "realpath", "readlink", "test", "[", "jq",      "diff",   "cmp",      "echo",  "printf",
    "cd",     "pushd",  "popd",   "pwd",  "true",   "false",   ":",      "sort",     "uniq",  "cut",
    "tr",     "column", "rev",    "fold", "paste",  "comm",    "join",   "basename", "dirname", "du",
    "df",     "find",   "git",    "xargs", "command", "env"};

// The reading tools that stay reads whatever words their input adds: none
// has an option or an operand that runs a program, writes a file or sets
// the date, a name or a setting.
constexpr std::string_view kToolsForAnyWords[] = {
    "grep",     "egrep",    "fgrep",    "cat",    "head",   "tail",    "wc",        "ls",   "stat",    "du",
    "df",       "nl",       "cut",      "tr",     "column", "comm",    "join",      "paste", "fold",   "rev",
    "echo",     "printf",   "basename", "dirname", "realpath", "readlink", "which", "pwd",  "true",    "false",
    "test",     "[",        "id",       "whoami", "uname",  "md5",     "md5sum",    "shasum", "sha256sum", "cksum",
    "od",       "hexdump",  "cmp",      "diff",   "jq"};

// git subcommands that only read.
constexpr std::string_view kGitReads[] = {
    "status",     "diff",       "log",         "show",          "rev-parse",  "ls-files",  "ls-tree",
    "cat-file",   "blame",      "annotate",    "describe",      "shortlog",   "whatchanged", "show-ref",
    "for-each-ref", "rev-list", "name-rev",    "merge-base",    "count-objects", "version", "var",
    "check-ignore", "check-attr", "diff-tree", "diff-files",    "diff-index", "grep",      "cherry",
    "range-diff", "show-branch", "ls-remote"};

// git subcommands that only read or record in the repository.
constexpr std::string_view kGitInert[] = {"status", "log",  "show",     "diff",     "commit",
                                                    "add",    "blame", "ls-files", "rev-parse"};

// Short options in a cluster: `letter` before any of `value_letters` (whose
// value is the rest of the cluster or the next word).
bool cluster_has(std::string_view o, char letter, std::string_view value_letters) {
  if (o.size() < 2 || o[0] != '-' || o[1] == '-') return false;
  for (std::size_t c = 1; c < o.size(); ++c) {
    if (o[c] == letter) return true;
    if (value_letters.find(o[c]) != std::string_view::npos) return false;
  }
  return false;
}

bool any_word_after(const std::vector<std::string>& w, std::size_t at, bool (*test)(std::string_view)) {
  return std::any_of(w.begin() + static_cast<std::ptrdiff_t>(at) + 1, w.end(),
                     [&](const std::string& x) { return test(x); });
}

bool git_branch_only_lists(const std::vector<std::string>& w, std::size_t subcommand) {
  bool lists = false, operand = false;
  for (std::size_t k = subcommand + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") break;
    if (!o.starts_with("-")) {
      operand = true;
      continue;
    }
    if (o == "-l" || long_option_is(o, "list")) lists = true;
    for (std::string_view change : {"delete", "move", "copy", "force", "set-upstream-to", "unset-upstream",
                                    "edit-description", "track", "no-track", "create-reflog"}) {
      if (o.starts_with("--") && long_option_is(o, change)) return false;
    }
    if (!o.starts_with("--") && o.find_first_of("dDmMcCfut") != std::string_view::npos) return false;
  }
  return lists || !operand;
}

// git told only to print something and end: a path or a list ("git
// --html-path", "git --exec-path"), its help alone ("git --help"), or its
// usage (no command, only -P).
bool git_only_prints(const GitHead& head, std::size_t count) {
  if (head.ends) return true;
  if (head.command == "help") return head.subcommand + 1 >= count;
  if (head.subcommand < count || head.options.empty()) return false;
  return std::all_of(head.options.begin(), head.options.end(),
                     [](const GitHeadWord& o) { return o.option && o.option->effect == GitHeadEffect::NoPager; });
}

// "git <subcommand> --help" shows the subcommand's manual and runs nothing of it.
bool git_shows_help(const std::vector<std::string>& w, std::size_t subcommand) {
  return subcommand + 1 < w.size() && w[subcommand + 1] == "--help";
}

bool pipeline_git_reads(const std::vector<std::string>& w, std::size_t at) {
  const GitHead head = read_git_head(w, at);
  if (head.configured || head.refused) return false;
  if (git_only_prints(head, w.size())) return true;
  if (head.subcommand >= w.size()) return false;
  if (git_shows_help(w, head.subcommand)) return true;
  const std::string_view sub = head.command;
  if (git_option_runs_or_writes(w, head.subcommand)) return false;
  if (sub == "branch") return git_branch_only_lists(w, head.subcommand);
  if (sub == "config") return git_config_only_reads(w, head.subcommand);
  if (sub == "reflog") return head.subcommand + 1 >= w.size() || w[head.subcommand + 1] == "show" ||
                              w[head.subcommand + 1].starts_with("-");
  return listed(sub, kGitReads);
}

bool gate_git_inert(const std::vector<std::string>& w, std::size_t at) {
  const GitHead head = read_git_head(w, at);
  if (head.configured || head.refused || head.subcommand >= w.size() || !listed(head.command, kGitInert)) return false;
  if (git_option_runs_or_writes(w, head.subcommand)) return false;
  return std::none_of(w.begin() + static_cast<std::ptrdiff_t>(head.subcommand), w.end(),
                      [](const std::string& word) { return word.starts_with("--output") || word == "-o"; });
}

// git config's options that only say which settings to read and how to
// show them; those with a value take the next word unless given with "=".
constexpr std::string_view kGitConfigReadFlags[] = {
    "--global",    "--system",      "--local",   "--worktree", "--includes", "--no-includes", "--show-origin",
    "--show-scope", "--name-only",  "-z",        "--null",     "--bool",     "--int",         "--bool-or-int",
    "--path",      "--expiry-date", "--fixed-value", "--all",  "--regexp"};
constexpr std::string_view kGitConfigReadValued[] = {"--type", "--default", "--value", "--url"};

// The actions that read one setting by its name, and how many operands
// each takes at most (the name, then a pattern of its values or a default
// colour). Those that print every setting, or every one a pattern or an
// address picks ("--list", "--get-regexp", "--get-urlmatch"), print the
// credentials a configuration may hold too: they are no plain read.
struct GitConfigRead {
  std::string_view action;
  std::size_t most;
};
constexpr GitConfigRead kGitConfigReads[] = {
    {"--get", 2}, {"--get-all", 2}, {"--get-color", 2}, {"--get-colorbool", 2}, {"get", 1}};

// A setting whose value may be a credential: one named like a secret
// ("github.token", "credential.helper", "sendemail.smtpPass"), an extra
// header git sends ("http.extraHeader": an authorisation), and a URL
// rewrite, whose name holds the address it rewrites to.
bool git_setting_may_hold_a_secret(std::string_view key) {
  std::string name(key);
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
  const std::string lower = tivra_base::utf8::ascii_lower(name);
  return words::names_a_secret(name) || lower.find("pass") != std::string::npos ||
         lower.find("extraheader") != std::string::npos || lower.find("insteadof") != std::string::npos ||
         lower.starts_with("url_") || lower.find("cookie") != std::string::npos;
}

}  // namespace

bool git_config_only_reads(const std::vector<std::string>& w, std::size_t subcommand) {
  std::optional<GitConfigRead> action;
  std::vector<std::string_view> operands;
  auto take_action = [&](std::string_view word) {
    const auto found = std::find_if(std::begin(kGitConfigReads), std::end(kGitConfigReads),
                                    [&](const GitConfigRead& r) { return r.action == word; });
    if (found == std::end(kGitConfigReads) || action) return false;
    action = *found;
    return true;
  };
  std::size_t k = subcommand + 1;
  // "git config get …": the action is a word.
  if (k < w.size() && w[k] == "get") take_action(w[k++]);
  bool options_done = false;
  for (; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (!options_done && o == "--") {
      options_done = true;
    } else if (!options_done && o.size() > 1 && o.front() == '-') {
      const std::string_view name = o.substr(0, o.find('='));
      if (std::find(std::begin(kGitConfigReadFlags), std::end(kGitConfigReadFlags), o) != std::end(kGitConfigReadFlags))
        continue;
      if (std::find(std::begin(kGitConfigReadValued), std::end(kGitConfigReadValued), name) !=
          std::end(kGitConfigReadValued)) {
        if (name.size() == o.size() && ++k >= w.size()) return false;
        continue;
      }
      if (!take_action(o)) return false;
    } else {
      operands.push_back(o);
    }
  }
  // A name alone reads it; a name and a value set it.
  const GitConfigRead read = action.value_or(GitConfigRead{"", 1});
  return !operands.empty() && operands.size() <= read.most && !git_setting_may_hold_a_secret(operands.front());
}

std::vector<std::size_t> operand_indices(const std::vector<std::string>& w, std::size_t at,
                                         std::string_view value_letters,
                                         std::initializer_list<std::string_view> value_longs) {
  std::vector<std::size_t> out;
  bool done = false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (done || o == "-" || !o.starts_with("-")) {
      out.push_back(k);
    } else if (o == "--") {
      done = true;
    } else if (o.starts_with("--")) {
      if (o.find('=') == std::string_view::npos &&
          std::any_of(value_longs.begin(), value_longs.end(), [&](std::string_view l) { return long_option_is(o, l); }))
        ++k;
    } else {
      for (std::size_t c = 1; c < o.size(); ++c) {
        if (value_letters.find(o[c]) == std::string_view::npos) continue;
        if (c + 1 == o.size()) ++k;
        break;
      }
    }
  }
  return out;
}

bool is_git_command(std::string_view name) {
  // git's own commands, sorted; an alias may not take one of their names.
  static constexpr std::array<std::string_view, 153> kCommands{{
    "add", "am", "annotate", "apply", "archive", "backfill", "bisect", "blame", "branch", "bugreport", "bundle",
    "cat-file", "check-attr", "check-ignore", "check-mailmap", "check-ref-format", "checkout", "checkout-index",
    "cherry", "cherry-pick", "citool", "clean", "clone", "column", "commit", "commit-graph", "commit-tree",
    "config", "count-objects", "credential", "credential-cache", "credential-store", "daemon", "describe",
    "diagnose", "diff", "diff-files", "diff-index", "diff-pairs", "diff-tree", "difftool", "fast-export",
    "fast-import", "fetch", "fetch-pack", "filter-branch", "fmt-merge-msg", "for-each-ref", "for-each-repo",
    "format-patch", "fsck", "fsck-objects", "fsmonitor--daemon", "gc", "get-tar-commit-id", "grep", "gui",
    "hash-object", "help", "hook", "http-backend", "http-fetch", "http-push", "imap-send", "index-pack", "init",
    "init-db", "instaweb", "interpret-trailers", "last-modified", "log", "ls-files", "ls-remote", "ls-tree",
    "mailinfo", "mailsplit", "maintenance", "merge", "merge-base", "merge-file", "merge-index", "merge-one-file",
    "merge-tree", "mergetool", "mktag", "mktree", "multi-pack-index", "mv", "name-rev", "notes", "p4",
    "pack-objects", "pack-redundant", "pack-refs", "patch-id", "prune", "prune-packed", "pull", "push",
    "quiltimport", "range-diff", "read-tree", "rebase", "receive-pack", "reflog", "refs", "remote", "repack",
    "replace", "replay", "repo", "request-pull", "rerere", "reset", "restore", "rev-list", "rev-parse", "revert",
    "rm", "send-email", "send-pack", "shell", "shortlog", "show", "show-branch", "show-index", "show-ref",
    "sparse-checkout", "stage", "stash", "status", "stripspace", "submodule", "subtree", "svn", "switch",
    "symbolic-ref", "tag", "unpack-file", "unpack-objects", "update-index", "update-ref", "update-server-info",
    "upload-archive", "upload-pack", "var", "verify-commit", "verify-pack", "verify-tag", "version", "whatchanged",
    "worktree", "write-tree"}};
  return std::binary_search(kCommands.begin(), kCommands.end(), name);
}

bool runs_git_alias(const std::vector<std::string>& w, std::size_t at) {
  const GitHead head = read_git_head(w, at);
  return head.subcommand < w.size() && !is_git_command(head.command);
}

bool git_option_runs_or_writes(const std::vector<std::string>& w, std::size_t subcommand) {
  if (subcommand >= w.size()) return false;
  const std::string_view sub = w[subcommand];
  for (std::size_t k = subcommand + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") break;
    if (o.starts_with("--")) {
      for (std::string_view runs : {"upload-pack", "receive-pack", "exec", "output", "extcmd", "open-files-in-pager"}) {
        if (long_option_is(o, runs)) return true;
      }
      continue;
    }
    if (!o.starts_with("-")) continue;
    if ((sub == "rebase" || sub == "difftool") && cluster_has(o, 'x', "sSX")) return true;
    if (sub == "grep" && cluster_has(o, 'O', "efABCm")) return true;
    if (sub == "clone" && cluster_has(o, 'u', "obj")) return true;
  }
  return false;
}

namespace {

// The name of an option word written with one or two dashes, without its
// value ("-toolexec=x" and "--toolexec" are "toolexec").
std::string_view dashed_name(std::string_view o) {
  if (!o.starts_with("-")) return {};
  o.remove_prefix(o.starts_with("--") ? 2 : 1);
  return o.substr(0, o.find('='));
}

// The go command's build flags that run another program in place of (or
// around) the one go would run: -exec, -toolexec, -vettool, and an
// external linker or archiver given through -ldflags; gccgo's flags reach
// its own driver.
bool go_runs_another(const std::vector<std::string>& w, std::size_t at) {
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view name = dashed_name(w[k]);
    if (name == "exec" || name == "toolexec" || name == "vettool" || name == "gccgoflags") return true;
    if (name != "ldflags") continue;
    const std::string_view value = w[k].find('=') != std::string::npos ? std::string_view(w[k]).substr(w[k].find('=') + 1)
                                   : k + 1 < w.size() ? std::string_view(w[k + 1])
                                                      : std::string_view();
    if (value.find("extld") != std::string_view::npos || value.find("extar") != std::string_view::npos) return true;
  }
  return false;
}

// A word that npm, yarn or pnpm reads as the setting `full`. They read
// settings with nopt: one dash or two, a value after "=" or as the next
// word, and any prefix of a setting's name that no other setting shares
// ("--scr" is "--script-shell"). Which prefixes are unique depends on the
// tool's own list of settings, so every prefix of two letters or more is
// read as `full`: a shared one only sets an unknown name. One letter is a
// shorthand of its own ("-s" is --loglevel=silent), and "--no-" turns a
// setting off.
bool package_option_is(std::string_view word, std::string_view full) {
  if (!word.starts_with("-")) return false;
  std::string_view name = word.substr(word.find_first_not_of('-') == std::string_view::npos
                                          ? word.size()
                                          : word.find_first_not_of('-'));
  name = name.substr(0, name.find('='));
  if (name.starts_with("config.")) name.remove_prefix(7);
  return name.size() >= 2 && full.starts_with(name);
}

// npm, yarn and pnpm settings given on the line that name a program they
// run or code they load: the shell of the scripts, the shell, editor,
// browser or viewer they open, the git and node-gyp they call, the options
// node runs the scripts with ("--import=data:…" is code), the module npm
// init runs and the command npm exec runs.
bool package_tool_runs_another(const std::vector<std::string>& w, std::size_t at) {
  return any_word_after(w, at, [](std::string_view o) {
    for (std::string_view runs : {"script-shell", "shell", "editor", "browser", "viewer", "git", "node-gyp",
                                  "onload-script", "shell-emulator", "node-options", "init-module", "call"}) {
      if (package_option_is(o, runs)) return true;
    }
    return false;
  });
}

// The name of a make function at `i` (just after "$(" or "${"), blanks
// before it passed over.
std::string_view make_function_name(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t end = i;
  while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) ++end;
  return text.substr(i, end - i);
}

// Text that make expands and may hand to the shell of a recipe: a call of a
// function that runs a command, writes a file or evaluates or calls more
// make text (shell, file, eval, guile, call), or shell syntax that runs a
// command once the value is pasted into a recipe line (";", "&", "|",
// "`", "<", ">", a line feed, "$$(").
bool make_text_runs(std::string_view text) {
  if (text.find_first_of(";&|`<>\n") != std::string_view::npos) return true;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '$') continue;
    if (text[i + 1] == '$') {
      if (i + 2 < text.size() && text[i + 2] == '(') return true;
      ++i;
      continue;
    }
    if (text[i + 1] != '(' && text[i + 1] != '{') continue;
    const std::string_view name = make_function_name(text, i + 2);
    for (std::string_view runs : {"shell", "file", "eval", "guile", "call"}) {
      if (name == runs) return true;
    }
  }
  return false;
}

bool make_name_is(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A variable given on make's command line ("NAME=value", ":=", "::=",
// "+=", "?=", "!="), read as make reads it: the value is make text, and
// some names set what runs the recipes or what make reads. It runs more
// than the makefile says when the value runs a command (see
// make_text_runs), when it is assigned with "!=" (the shell runs it at
// once), when it sets the shell or its flags, the makefiles read first or
// make's own options and command, or when it gives a program the recipes
// call (the compiler, the linker, rm …) a command line rather than a name.
bool make_assignment_runs(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = word.substr(0, eq);
  const std::string_view value = word.substr(eq + 1);
  if (name.ends_with("!")) return true;
  while (!name.empty() && (name.back() == ':' || name.back() == '+' || name.back() == '?' || name.back() == ' '))
    name.remove_suffix(1);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  if (make_name_is(name, {"SHELL", ".SHELLFLAGS", "MAKESHELL", "MAKEFILES", "MAKEFLAGS", "MFLAGS", "GNUMAKEFLAGS",
                    "MAKEOVERRIDES", "MAKE", ".RECIPEPREFIX"}))
    return true;
  if (make_text_runs(value)) return true;
  const bool command_line = value.find_first_of(" \t") != std::string_view::npos;
  return command_line && make_name_is(name, {"CC",      "CXX",     "CPP",     "AS",       "AR",      "LD",      "FC",
                                       "F77",     "PC",      "M2C",     "LEX",      "YACC",    "LINT",    "NM",
                                       "RANLIB",  "STRIP",   "OBJCOPY", "OBJDUMP",  "RM",      "CO",      "GET",
                                       "MAKEINFO", "TEX",    "TEXI2DVI", "WEAVE",   "CWEAVE",  "TANGLE",  "CTANGLE",
                                       "INSTALL", "CCLD",    "CXXLD",   "HOSTCC",   "HOSTCXX", "NVCC",    "GO",
                                       "CARGO",   "RUSTC",   "PYTHON",  "PERL",     "NODE",    "NPM",     "SED",
                                       "AWK",     "MKDIR_P", "LN_S",    "CCACHE",   "DOCKER",  "SH",      "BASH"});
}

// make reading a makefile from its input ("-f -"), told to evaluate text
// as a makefile (--eval, -E), or given a variable whose value runs a
// command or sets what runs the recipes: what runs is not on the line as a
// file.
bool make_runs_given_text(const std::vector<std::string>& w, std::size_t at) {
  if (make_reads_makefile_from_input(w, at)) return true;
  bool options_done = false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    // After "--" every word is a goal or, holding "=", a variable.
    if (options_done || o == "--") {
      options_done = true;
      if (make_assignment_runs(o)) return true;
      continue;
    }
    if (o.starts_with("--")) {
      if (long_option_is(o, "eval")) return true;
      continue;
    }
    if (o.size() < 2 || o.front() != '-') {
      if (make_assignment_runs(o)) return true;
      continue;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (o[c] == 'E') return true;
      if (std::string_view("fCIoWjlO").find(o[c]) != std::string_view::npos) break;
    }
  }
  return false;
}

}  // namespace

bool make_reads_makefile_from_input(const std::vector<std::string>& w, std::size_t at) {
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") return false;
    if (o.starts_with("--")) {
      if (long_option_is(o, "file") || long_option_is(o, "makefile")) {
        const auto eq = o.find('=');
        const std::string_view value = eq != std::string_view::npos ? o.substr(eq + 1)
                                       : k + 1 < w.size() ? std::string_view(w[k + 1])
                                                          : std::string_view();
        if (value == "-") return true;
      }
      continue;
    }
    if (o.size() < 2 || o.front() != '-') continue;
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (o[c] == 'f') {
        const std::string_view value = c + 1 < o.size() ? o.substr(c + 1)
                                       : k + 1 < w.size() ? std::string_view(w[k + 1])
                                                          : std::string_view();
        if (value == "-") return true;
        break;
      }
      if (std::string_view("CIoWjlO").find(o[c]) != std::string_view::npos) break;
    }
  }
  return false;
}

bool runs_or_writes(const std::vector<std::string>& w, std::size_t at) {
  if (at >= w.size()) return false;
  const std::string_view name = program_name(words::command_word(w[at]));
  if (name == "go") return go_runs_another(w, at);
  if (name == "npm" || name == "yarn" || name == "pnpm") return package_tool_runs_another(w, at);
  // cargo's settings on the line can name the compiler, a wrapper around
  // it, the runner of what it builds or an alias.
  if (name == "cargo") return any_word_after(w, at, [](std::string_view o) { return long_option_is(o, "config"); });
  if (name == "make" || name == "gmake") return make_runs_given_text(w, at);
  // pytest empties its base temporary folder before the run.
  if (name == "pytest" || name.starts_with("python")) {
    return any_word_after(w, at, [](std::string_view o) { return long_option_is(o, "basetemp"); });
  }
  if (name == "find") {
    const auto find = words::read_find(w, at);
    return find && find->acts();
  }
  if (name == "sed") return words::sed_runs_or_writes(w, at);
  if (name == "sort") {
    return any_word_after(w, at, [](std::string_view o) {
      return cluster_has(o, 'o', "ktST") ||
             (o.starts_with("--") && (long_option_is(o, "output") || long_option_is(o, "compress-program")));
    });
  }
  if (name == "uniq") return operand_indices(w, at, "fsw", {"skip-fields", "skip-chars", "check-chars"}).size() > 1;
  if (name == "rg") {
    return any_word_after(w, at, [](std::string_view o) {
      return (o.starts_with("--pre") && !o.starts_with("--pre-glob")) || o.starts_with("--hostname-bin");
    });
  }
  if (name == "fd") {
    return any_word_after(w, at, [](std::string_view o) {
      return cluster_has(o, 'x', "dtEeScj") || cluster_has(o, 'X', "dtEeScj") || o.starts_with("--exec");
    });
  }
  // ag reads its long options with getopt: "--pag=…" is "--pager=…".
  if (name == "ag") return any_word_after(w, at, [](std::string_view o) { return long_option_is(o, "pager"); });
  if (name == "file") {
    return any_word_after(w, at, [](std::string_view o) { return cluster_has(o, 'C', "fFmeP") || long_option_is(o, "compile"); });
  }
  if (name == "date") {
    if (any_word_after(w, at, [](std::string_view o) {
          return cluster_has(o, 's', "dfrI") || (o.starts_with("--") && long_option_is(o, "set"));
        }))
      return true;
    const auto ops = operand_indices(w, at, "dfr", {"date", "file", "reference"});
    return std::any_of(ops.begin(), ops.end(), [&](std::size_t k) { return !w[k].starts_with("+"); });
  }
  if (name == "sysctl") {
    if (any_word_after(w, at, [](std::string_view o) {
          return cluster_has(o, 'w', "") || cluster_has(o, 'p', "") || long_option_is(o, "write") ||
                 long_option_is(o, "load") || long_option_is(o, "system");
        }))
      return true;
    const auto ops = operand_indices(w, at, "", {});
    return std::any_of(ops.begin(), ops.end(), [&](std::size_t k) { return w[k].find('=') != std::string::npos; });
  }
  if (name == "hostname") {
    if (any_word_after(w, at, [](std::string_view o) { return cluster_has(o, 'F', "") || cluster_has(o, 'b', "") || long_option_is(o, "file") || long_option_is(o, "boot"); }))
      return true;
    return !operand_indices(w, at, "F", {"file"}).empty();
  }
  // A variable set or exported for what follows can make a reading tool
  // run a program of its choosing (PAGER, GIT_EXTERNAL_DIFF, LESSOPEN,
  // PATH), whether its value is written here or was set before: only
  // "export -p", which lists them, reads.
  if (name == "export") {
    return std::any_of(w.begin() + static_cast<std::ptrdiff_t>(at) + 1, w.end(),
                       [](const std::string& x) { return x != "-p" && x != "--"; });
  }
  // printf -v sets a variable instead of printing.
  if (name == "printf") {
    for (std::size_t k = at + 1; k < w.size() && w[k].starts_with("-") && w[k] != "--"; ++k) {
      if (w[k].starts_with("-v")) return true;
    }
  }
  return false;
}

namespace {

// git subcommands that take every word after the first "--" as a path,
// whatever stands before it: they look for it before reading any option.
constexpr std::string_view kGitPathsAfterDashes[] = {"log",       "diff",      "show",       "whatchanged",
                                                     "rev-list",  "diff-tree", "diff-files", "diff-index"};

// The reading tools whose operands are only files they read: once their
// options have ended, no word added can make them do more.
constexpr std::string_view kToolsReadingOperands[] = {"sort", "file", "stat", "less", "more", "rg", "ag", "fd"};

// Whether a "--" written after `from` (the program or git's subcommand)
// ends the options: it stands right after `from`, or after a word that is
// no option, so that no option can take it as its value. (A program that
// stops reading options at its first operand reads every word after that
// one as an operand anyway.)
bool written_dashes_end_options(const std::vector<std::string>& w, std::size_t from) {
  for (std::size_t k = from + 1; k < w.size(); ++k) {
    if (w[k] == "--" && (k == from + 1 || !w[k - 1].starts_with("-"))) return true;
  }
  return false;
}

// Whether the words xargs appends to the command from `at` (the program it
// runs) reach it as paths only: a "--" written after the program ends its
// options (for the git commands that read their paths that way, anywhere
// after the subcommand; for git grep and another reading tool, where no
// option can take the "--" as its value).
bool input_adds_only_paths(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view name = program_name(words::command_word(w[at]));
  if (name == "git") {
    const GitHead head = read_git_head(w, at);
    if (head.configured || head.refused || head.subcommand >= w.size()) return false;
    if (head.command == "grep") return written_dashes_end_options(w, head.subcommand);
    if (!listed(head.command, kGitPathsAfterDashes)) return false;
    return std::find(w.begin() + static_cast<std::ptrdiff_t>(head.subcommand) + 1, w.end(), "--") != w.end();
  }
  return listed(name, kToolsReadingOperands) && written_dashes_end_options(w, at);
}

// Under xargs (or a find's -exec), the words input adds may be anything:
// every program from there on must stay a read whatever they are, or take
// them as paths after a "--" written on the line. With none written after
// xargs, it runs echo.
bool reads_whatever_input_adds(const words::Command& cmd, const std::vector<std::size_t>& chain) {
  std::size_t from = 0;
  for (std::size_t step = 0; step < chain.size(); ++step) {
    if (program_name(words::command_word(cmd.words[chain[step]])) == "xargs") from = step + 1;
  }
  // xargs appends its input after the last word; a replace string puts it
  // anywhere, and find's "{}" too.
  if (!cmd.placeholder && from > 0 && from + 1 == chain.size() && input_adds_only_paths(cmd.words, chain[from]))
    return true;
  for (std::size_t step = from; step < chain.size(); ++step) {
    if (!listed(program_name(words::command_word(cmd.words[chain[step]])), kToolsForAnyWords)) return false;
  }
  return true;
}

// The programs that only print or list the words they get: whatever a
// word turns out to be, none makes them read a file's contents, write,
// run or set anything, so a word only the running shell knows changes what
// they show, not what they do. `from` says where in their words that holds.
enum class ShownFrom : unsigned char {
  Program,  // every word after the program
  Format,   // after printf's first word, once that is its format or "--": before it, -v sets a variable
  Dashes,   // after a "--" that ends wc's options: --files0-from reads names from a file and shows them
};
struct ShowingTool {
  std::string_view program;
  ShownFrom from;
};
constexpr ShowingTool kShowingTools[] = {
    {"echo", ShownFrom::Program},    {"ls", ShownFrom::Program},    {"basename", ShownFrom::Program},
    {"dirname", ShownFrom::Program}, {"printf", ShownFrom::Format}, {"wc", ShownFrom::Dashes},
};

// The first of the program's words (`at` is the program word) from which
// on every word is only shown; w.size() when none.
std::size_t shown_from(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view name = program_name(words::command_word(w[at]));
  const auto tool = std::find_if(std::begin(kShowingTools), std::end(kShowingTools),
                                 [&](const ShowingTool& t) { return t.program == name; });
  if (tool == std::end(kShowingTools)) return w.size();
  switch (tool->from) {
    case ShownFrom::Program: return at + 1;
    case ShownFrom::Format:
      return at + 1 < w.size() && (w[at + 1] == "--" || !w[at + 1].starts_with("-")) ? at + 2 : w.size();
    case ShownFrom::Dashes:
      for (std::size_t k = at + 1; k < w.size(); ++k) {
        if (w[k] != "--") continue;
        const std::string_view before = w[k - 1];
        const bool takes_it = before.find('=') == std::string_view::npos &&
                              (long_option_is(before, "files0-from") || long_option_is(before, "total"));
        if (!takes_it) return k + 1;
      }
      return w.size();
  }
  return w.size();
}

// A word whose expansions only give it a value: "$NAME", "${NAME}", a
// special parameter ("$_", "$1", "${10}" …), and what the shell globs.
// Not an operator ("${X:=y}" assigns, "${X@P}" runs the value as a prompt,
// "${X:Y}" and "$((X))" evaluate a variable's value as arithmetic, which
// can run a command), nor a substitution.
bool expands_to_a_value_only(std::string_view word) {
  constexpr std::string_view kSpecial = "?#@*$!-0123456789";
  auto plain_name = [](std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t c = 0; c < name.size(); ++c) {
      if (!words::is_variable_name_char(name[c], c == 0)) return false;
    }
    return true;
  };
  if (word.find('`') != std::string_view::npos) return false;
  for (std::size_t i = word.find('$'); i != std::string_view::npos; i = word.find('$', i + 1)) {
    if (i + 1 >= word.size()) break;
    const char next = word[i + 1];
    if (words::is_variable_name_char(next, true) || kSpecial.find(next) != std::string_view::npos) {
      ++i;
      continue;
    }
    if (next != '{') return false;
    const std::size_t close = word.find('}', i + 2);
    if (close == std::string_view::npos) return false;
    const std::string_view inner = word.substr(i + 2, close - i - 2);
    const bool digits = !inner.empty() && inner.find_first_not_of("0123456789") == std::string_view::npos;
    const bool special = inner.size() == 1 && kSpecial.find(inner.front()) != std::string_view::npos;
    if (!plain_name(inner) && !digits && !special) return false;
    i = close;
  }
  return true;
}

// A command of nothing but the words that shape an "if" ("then" or "else"
// on a line of its own, "fi").
// Where "[[" stands when the command is a conditional "[[ … ]]" (after the
// reserved words that lead a command); nothing otherwise.
std::optional<std::size_t> double_bracket_test(const std::vector<std::string>& w) {
  std::size_t at = 0;
  while (at < w.size() && leads_a_command(w[at])) ++at;
  if (at + 1 >= w.size() || w[at] != "[[" || w.back() != "]]") return std::nullopt;
  return at;
}

bool only_shapes_an_if(const std::vector<std::string>& w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](const std::string& x) {
    return x == "if" || x == "then" || x == "elif" || x == "else" || x == "fi" || x == "!";
  });
}

}  // namespace

bool reads_whatever_words(std::string_view program) { return listed(program, kToolsForAnyWords); }

bool unknown_words_only_shown(const words::Command& cmd) {
  const auto& w = cmd.words;
  const auto& chain = words::program_chain(cmd);
  if (chain.empty()) return false;
  const std::size_t from = shown_from(w, chain.back());
  return std::all_of(cmd.unknown.begin(), cmd.unknown.end(), [&](std::size_t k) {
    return k >= from && k < w.size() && expands_to_a_value_only(w[k]);
  });
}

bool command_only_reads(const words::Command& cmd, ReadingTools tools) {
  const auto& w = cmd.words;
  // A test that has bash evaluate a subscript runs what the subscript holds.
  if (cmd.test_evaluates) return false;
  // A test of strings or of numbers reads nothing, whatever its words
  // hold, nor does setting the line's own variables to numbers; an "if"
  // around the commands of a line adds nothing they run.
  if (cmd.inert || only_shapes_an_if(w)) return true;
  // "[[ … ]]" is the test "[ … ]" is, with no word split or globbed; only
  // its arithmetic and "-v" evaluate a value as an expression, which may
  // run a command substitution the value holds, and those operands are
  // numbers and plain names here (`test_evaluates` says when they are not).
  if (double_bracket_test(w)) return true;
  const auto& chain = words::program_chain(cmd);
  if (chain.empty()) return false;
  // A word whose value the line only gets when it runs may be any option
  // or any path, unless the program can only show it.
  if (words::has_unknown_word(cmd) && !unknown_words_only_shown(cmd)) return false;
  if (cmd.from_input && !reads_whatever_input_adds(cmd, chain)) return false;
  // A variable set for the command can make a reading tool run another
  // program (GIT_EXTERNAL_DIFF, PAGER, LESSOPEN, PATH).
  for (std::size_t k = 0; k < chain.front(); ++k) {
    if (is_assignment(w[k])) return false;
  }
  const std::span<const std::string_view> listed_tools =
      tools == ReadingTools::Pipeline ? std::span<const std::string_view>(kPipelineTools)
                                      : std::span<const std::string_view>(kGateFileTools);
  for (std::size_t step = 0; step < chain.size(); ++step) {
    const std::size_t at = chain[step];
    const std::string_view name = program_name(words::command_word(w[at]));
    // Programs that only list or read in the mode their words put them in.
    if (tools == ReadingTools::Pipeline && name != "git" && only_lists_or_queries(cmd)) return true;
    if (name.empty() || !listed(name, listed_tools)) return false;
    const bool last = step + 1 == chain.size();
    if (name == "command") {
      // "command -v" and "-V" only say what a name is.
      for (std::size_t k = at + 1; k < w.size() && w[k].starts_with("-"); ++k) {
        if (w[k].find_first_of("vV") != std::string::npos) return true;
      }
      continue;
    }
    if (name == "env") {
      // Variables set, or a folder changed, for the command it runs.
      for (std::size_t k = at + 1; k < (last ? w.size() : chain[step + 1]); ++k) {
        if (is_assignment(w[k]) || w[k] == "-C" || long_option_is(w[k], "chdir")) return false;
      }
      continue;
    }
    if (name == "xargs") continue;
    if (name == "git") return tools == ReadingTools::Pipeline ? pipeline_git_reads(w, at) : gate_git_inert(w, at);
    if (runs_or_writes(w, at)) return false;
    // A reading tool runs no command after its own words.
    if (!last) return false;
  }
  return true;
}

bool only_lists_or_queries(const words::Command& cmd) {
  const auto& w = cmd.words;
  const auto& chain = words::program_chain(cmd);
  // The program alone: a runner or a variable set for it may change what
  // it runs, and a word only running the line tells may be any option.
  if (chain.size() != 1 || chain.front() != 0 || words::has_unknown_word(cmd) || cmd.from_input || cmd.test_evaluates)
    return false;
  const std::size_t at = chain.front();
  const std::string_view name = program_name(words::command_word(w[at]));
  if (name == "git") {
    const GitHead head = read_git_head(w, at);
    return !head.configured && !head.refused && head.folders().empty() && head.command == "config" &&
           git_config_only_reads(w, head.subcommand);
  }
  return archive_only_lists(w, at) || database_shell_only_reads(cmd, at);
}

}  // namespace tivra_classifier::classifier::reads
