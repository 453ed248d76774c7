#pragma once
// git's own options, the words between "git" and its command ("git -C dir
// -c k=v --no-pager push …"), read as git reads them: each name whole (git
// takes no abbreviation of them, and no value glued to -C or -c), a value
// in the next word or after "=" as each option allows, and the options
// that end git before any command ("--exec-path" alone prints where git's
// programs lie and ends; "--help" and "--version" are the help and version
// commands). The one table of them, every version users run taken
// together (a git that lacks one refuses it): every reader of a git
// command finds its command and what its options told git through it.
// Reading only: nothing runs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {

// What one of git's own options does that a reader judges.
enum class GitHeadEffect : std::uint8_t {
  NoPager,            // -P, --no-pager
  Quiet,              // --no-optional-locks, --no-advice: no optional lock taken, no advice given
  Paginates,          // -p, --paginate: the output goes through the pager
  Pathspecs,          // how pathspecs are read: --literal-pathspecs, --glob-pathspecs …
  ReadsOther,         // another view of the repository: --namespace, --attr-source, --shallow-file …
  MovesFolder,        // -C <dir>: git runs there (a relative one below the folder before; "" stays)
  NamesRepository,    // --git-dir
  NamesWorkTree,      // --work-tree
  Bare,               // --bare: the folder git runs in is the repository
  SetsConfig,         // -c <name>=<value>
  SetsConfigFromEnv,  // --config-env <name>=<variable>: the setting's value is the variable's
  SetsExecPath,       // --exec-path=<dir>: git runs its own programs from there
  Ends,               // prints a path or a list and ends git: --exec-path alone, --html-path …
  Command,            // --help, -h, --version, -v: the command itself, the words after it its own
};

// Where an option's value is.
enum class GitHeadValue : std::uint8_t {
  None,          // a switch
  Next,          // the next word only ("-C dir", "-c k=v", "--shallow-file f")
  NextOrEquals,  // the next word, or after "=" ("--git-dir x", "--git-dir=x")
  Equals,        // only after "=" ("--list-cmds=main", "--exec-path=dir")
};

struct GitHeadOption {
  std::string_view name;
  GitHeadValue value;
  GitHeadEffect effect;
  std::string_view command = {};  // the command a Command option is ("help", "version")
  // Any word that begins with the name is this option: git reads
  // "--exec-pathx" as "--exec-path", which prints and ends.
  bool prefix = false;
};

// The table: every option git reads before its command.
std::span<const GitHeadOption> git_head_options();

// One word before git's command, as git reads it.
struct GitHeadMatch {
  const GitHeadOption* option = nullptr;  // none: an option git does not know, which it refuses
  std::optional<std::string_view> glued;  // the value after "="
  bool takes_next = false;                // its value is the next word
};
// `word` begins with "-".
GitHeadMatch match_git_head_option(std::string_view word);

// One option word of a git command, before its command.
struct GitHeadWord {
  std::size_t at = 0;
  const GitHeadOption* option = nullptr;  // none: an option git does not know
  std::optional<std::string_view> value;  // its value, where it takes one and has it
};

// A git command's head: its options in order and its command.
struct GitHead {
  std::vector<GitHeadWord> options;
  // The command's word; the words' count when git runs none (an option
  // ended it, or the words ran out).
  std::size_t subcommand = 0;
  // The command as git names it: the word, or "help" and "version" for
  // "--help", "-h", "--version" and "-v"; empty when none.
  std::string_view command;
  bool ends = false;  // an option printed something and ended git before any command
  // git refuses the words: an option it does not know (read as a switch;
  // a later git may read it, and a value after it, otherwise), or one
  // whose value is missing.
  bool refused = false;
  // -c, --config-env or --exec-path=: settings or programs of the line's
  // choosing.
  bool configured = false;

  bool has(GitHeadEffect effect) const;
  // The values of the options with `effect`, in order.
  std::vector<std::string_view> values(GitHeadEffect effect) const;
  // The folders it is told to read: -C, --git-dir and --work-tree values,
  // in order, as written.
  std::vector<std::string_view> folders() const;
};

// `at` is the git word.
GitHead read_git_head(std::span<const std::string> words, std::size_t at);
GitHead read_git_head(std::span<const ShellWord> words, std::size_t at);

// A regular expression's piece for git's options before its command, each
// followed by blanks: a value-taking option with the word after it, or any
// other word that begins with "-" and neither ends git nor is its command
// ("--help"). Each word is read one way only, so a long run of options
// costs its length.
const std::string& git_head_options_pattern();

}  // namespace tivra_classifier
