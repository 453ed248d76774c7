#pragma once
// The simple commands of a shell line as the tier rules judge them: every
// command the shell may run (those inside substitutions, after line
// continuations, in the scripts it hands to shells with "-c" or eval, those
// the programs it runs hand on (`handed_commands.hpp`), and, read with
// caution, those a comment or a here-document may hold), each with its
// words as the program gets them and the folders it may run in as far as
// the line's own "cd" commands tell. This is the one reading of what a
// line runs: the catastrophe rows, the kill switch's spawn block and every
// other rule take their commands from it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_classifier/line_readings.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

// The word without the characters a subshell, a group, a substitution or a
// negation puts in front of a command word ("(git", "$(git", "`git", "!git").
std::string_view command_word(std::string_view word);

using tivra_classifier::program_name;

// Where the program word of a simple command's words is: after NAME=value
// words, the shell's reserved words that lead a command ("if", "then", "do",
// "!", "{" …) and the programs that run the rest as a command (sudo, env,
// nohup, time, timeout, caffeinate …) with their options and arguments.
// words.size() when none.
std::size_t program_index(const std::vector<std::string>& words);

// Every program word of the command, in order: the first program, then,
// while that program is one of the runners, the program it runs. The last
// is where `program_index` points; empty when the command runs no program.
std::vector<std::size_t> program_chain(const std::vector<std::string>& words);
// `program_index` of the words whose chain is `chain`.
std::size_t program_index(const std::vector<std::string>& words, const std::vector<std::size_t>& chain);

// Whether the runner at `at` lets the command it runs go on apart from the
// line (nohup, setsid, coproc, daemonize, systemd-run unless told to wait, screen
// with -d and -m, sudo -b, dtach -n, abduco -n) or runs it many times at
// once (xargs, parallel).
bool runner_detaches(const std::vector<std::string>& words, std::size_t at);

// The string xargs replaces with each input line in the command it runs
// ("-I R", "-iR", "-i" and "--replace" alone meaning "{}"). `at` is the
// xargs word.
std::optional<std::string> xargs_replace_string(const std::vector<std::string>& words, std::size_t at);

// A long option word ("--name" or "--name=value") that a program taking
// abbreviations of its long options (git, the GNU tools) reads as `full`:
// the name itself or an abbreviation of it. Where an abbreviation is
// ambiguous the program refuses the command, so reading it as the
// dangerous option costs nothing.
bool long_option_is(std::string_view word, std::string_view full);

// A character of a shell variable's name; a name does not begin with a digit.
bool is_variable_name_char(char c, bool first);

// "$NAME" and "${NAME}" replaced by the variable's value where this process
// has it set, empty or not (the hook runs in the agent's own environment);
// any other text, unset variables and "$PWD" (the line's own folder, not
// this process's) stay as written. A word naming a variable this process
// does not have is unknown to the rules (`Command::unknown`): the agent's
// shell may have set it in its start-up files.
std::string expand_variables(std::string_view word);

// A variable the shell gives a value of its own, whatever the environment
// holds: the last word of the command before, the folder before, counters,
// random numbers, what read or mapfile last read.
bool set_by_the_shell(std::string_view name);

// A list of folders shared, unchanged, by every command that runs between
// two cd commands of a line: a line of many commands holds a few lists,
// not one copy per command. Reads as the list itself.
class FolderList {
 public:
  FolderList() = default;
  explicit FolderList(std::vector<std::string> folders)
      : list_(std::make_shared<const std::vector<std::string>>(std::move(folders))) {}
  const std::vector<std::string>& list() const { return list_ ? *list_ : empty_list(); }
  operator const std::vector<std::string>&() const { return list(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  bool empty() const { return list().empty(); }
  std::size_t size() const { return list().size(); }
  const std::string& operator[](std::size_t k) const { return list()[k]; }
  bool operator==(const FolderList& other) const { return list_ == other.list_ || list() == other.list(); }

 private:
  static const std::vector<std::string>& empty_list() {
    static const std::vector<std::string> none;
    return none;
  }
  std::shared_ptr<const std::vector<std::string>> list_;
};

// One simple command of a line and the folders it may run in.
struct Command {
  std::vector<std::string> words;
  // The words after its redirect operators (the files it reads or writes).
  std::vector<std::string> redirects;
  // The places in `redirects` of the files it writes, in order.
  std::vector<std::size_t> writes;
  // Absolute folders the command may run in: the call's folder and every
  // folder an earlier "cd" or "pushd" of the line may have moved to. Empty
  // when no folder is known.
  FolderList folders;
  // An earlier "cd" went somewhere the text does not tell ("cd $DIR", "cd -").
  bool folder_unknown = false;
  // Some of the words the command runs with come from input (xargs, or a
  // find running it on what it finds); where the input goes inside a word,
  // this string stands for it ("{}" for find, xargs's replace string).
  bool from_input = false;
  std::optional<std::string> placeholder;
  // The indexes of the written words whose value is not known before the
  // line runs: a substitution, a parameter expansion with an operator, a
  // variable the shell sets itself ("$_", "$OLDPWD", "$RANDOM" …) and
  // "~-", a variable this process does not have and the line did not set
  // before, a glob whose names cannot all be found, and a name a glob puts
  // where the program may read it as an option. The words input adds
  // (from_input) are unknown too; they are not written here.
  std::vector<std::size_t> unknown;
  // The globs as written that the shell turned into the names among the
  // words ("*", "build/*.o"): for a rule that judges what a pattern reaches
  // as a whole (a recursive delete of "*" empties the folder).
  std::vector<std::string> globs;
  // A word or redirect word of it expands a variable that holds a secret,
  // by its name ("$GH_TOKEN", "${NPM_TOKEN}", "$DB_PASSWORD"; whether this
  // process has its value or not) or by the value this process has for it
  // (a password in an address, a token's form), one the line did not set
  // to a written value before, and not only to test it ("[ -n "$GH_TOKEN" ]").
  // So does a command that shows the environment's variables with their
  // values ("env", "printenv", "export -p", "/proc/self/environ").
  bool secret = false;
  // The written words kept as written that expand a variable ("$NAME",
  // "${NAME}", quoted or not; not unknown ones): by index, and whether
  // `expand_variables` gives the word the program gets, every value in it
  // this process's own (not one the line sets, nor "$PWD", and no "$" of
  // the text a quoted one).
  struct Expansion {
    std::size_t at = 0;
    bool environment_value = false;
    bool operator==(const Expansion&) const = default;
  };
  std::vector<Expansion> expansions;
  // The command is a test that only looks at its words ("[ -n "$X" ]",
  // "[[ -z $X ]]", "[[ $a < $b ]]", "[[ $OSTYPE == linux* ]]"; see
  // `is_inert_test`) or compares numbers ("[[ $? -eq 0 ]]"), an arithmetic
  // command on numbers ("(( i++ ))" where the line set i to one), and no
  // command of the line may make it another program or trace it; or it
  // only sets the line's own variables to numbers written out ("i=0"): it
  // reads and runs nothing, whatever values its words hold, and sets
  // nothing a program or the shell reads (`only_works_on_numbers`,
  // `sets_own_variables_to_numbers`). Whether it shows something of a
  // secret is `secret`'s concern.
  bool inert = false;
  // The command is a test or an arithmetic command that hands bash an
  // operand to evaluate beyond a number (`test_evaluates_more_than_numbers`):
  // what a subscript there holds runs.
  bool test_evaluates = false;
  // It runs apart from the line and may outlive it, or many times at once:
  // in the background ("a &"), through a runner that lets it (nohup, setsid, coproc, xargs, parallel,
  // systemd-run, a detached screen), handed on by a program that does (at
  // and batch, tmux, code that starts it without waiting), or by a command
  // that does so itself.
  bool detached = false;
  // The command as the line writes it: its words and redirect words with
  // quotes and escapes undone, but variables and globs as written, each
  // with what the reader knows of it; which redirects write; what the line
  // feeds its input. For the rules that read the text a command is written
  // with (the catastrophe rows).
  std::shared_ptr<const SimpleCommand> written;
  // Read only with caution: it stands in a comment or a here-document's
  // body, which the shell may well not run. A rule that errs towards the
  // owner judges it; a rule that blocks outright does not.
  bool with_caution = false;
  // Its words and redirect words are the written ones, one for one: no
  // glob made names and no value split (then `written` says what each is).
  bool as_written = true;
  // `program_chain(words)` and `program_index(words)`, worked out once
  // when the command was read: every rule asks for them.
  std::vector<std::size_t> programs;
  std::size_t program_at = 0;
};

// The command's program chain and program word, as read (see above).
inline const std::vector<std::size_t>& program_chain(const Command& cmd) { return cmd.programs; }
inline std::size_t program_index(const Command& cmd) { return cmd.program_at; }

// Whether one of the command's written words from `from` on is unknown.
bool has_unknown_word(const Command& cmd, std::size_t from = 0);

struct CommandLine {
  // Every simple command, in order.
  std::vector<Command> commands;
  bool redirect = false;      // a redirect writes a file, or a here-document feeds a command
  bool substitution = false;  // a command or process substitution
  // Substitutions or scripts nested deeper than the reading follows: some
  // of what the line runs was not read.
  bool unread = false;
  // Some command carries a secret held in a variable (`Command::secret`).
  bool secret = false;
  // The commands another machine or a container runs for the line (ssh's
  // remote command and what it hands on): what they do counts for the rows
  // that judge an action wherever it runs, but their paths and folders are
  // not this computer's, so no rule on this computer's files reads them.
  // Each was read after `elsewhere_after[k]` of `commands`.
  std::vector<Command> elsewhere;
  std::vector<std::size_t> elsewhere_after;
  // Which of `commands` differ from every earlier one, worked out when
  // first asked for (`distinct_commands`).
  mutable std::optional<std::vector<std::size_t>> distinct;
  // The line's commands with what they hand on were more than a line
  // keeps (`kMaxLineCommands`): from this command of the line's reading on,
  // not all of them were collected. Nothing when every one was.
  std::optional<std::size_t> uncollected_from;
};

// The commands of the line. `call_folder` is the folder the line starts in
// (empty when unknown).
CommandLine simple_commands(std::string_view line, std::string_view call_folder);
// The same, for a line already read as the shell runs it (`reading` is
// `read_shell_line(line)`): it is not read again.
CommandLine simple_commands(std::shared_ptr<const ShellLine> reading, std::string_view line,
                            std::string_view call_folder);

// The same reading, shared: while a `SharedReadings` lives on this thread,
// each text is read once from each folder and later asks get that reading
// (one judgement asks for it from many rules, and a long line costs a
// reading each time). Without one, every call reads the text again.
std::shared_ptr<const CommandLine> shared_commands(std::string_view line, std::string_view call_folder);

// The commands of the line for a rule that looks only at what they run
// (words, redirects, input, what was left unread), never at the folders
// they run in, which are all a reading's folder changes: the reading from
// the judgement's folder while a `SharedReadings` lives, the same one the
// folder rules take, else a reading from no folder. A judgement then reads
// a long line once, not once for each folder.
std::shared_ptr<const CommandLine> shared_words(std::string_view line);

// The commands of the line that its reading left out at its bound (a
// reading that stopped at `kMaxLineCommands` or `kMaxLineWords`, or
// commands past what a line keeps: `read` is the line's reading): read on
// from where it stopped as the shell runs them, and handed to `each` a few
// at a time, none kept, until `each` says to stop (false) or the line
// ends. What the line set or where its "cd" commands led before the bound
// is not carried over. For the rules that must see every command of a
// line however long (the catastrophe rows).
void commands_past_the_bound(std::string_view line, std::string_view call_folder, const CommandLine& read,
                             const std::function<bool(const CommandLine&)>& each);

// Readings are shared on this thread for as long as this lives (one
// judgement of a call in `call_folder`, the folder `shared_words` reads
// from); the first of nested ones names the folder, and readings stay
// shared for as long as the outermost `LineReadings` (or this) lives.
class SharedReadings {
 public:
  explicit SharedReadings(std::string_view call_folder = {});
  ~SharedReadings();
  SharedReadings(const SharedReadings&) = delete;
  SharedReadings& operator=(const SharedReadings&) = delete;

 private:
  std::optional<LineReadings> own_readings_;
  std::unique_ptr<std::string> folder_;
};

// The commands of the line that differ from every earlier one (words,
// redirects, folders and whether a folder is unknown), in order: a rule
// that judges each command alone judges a long line of repeated commands
// once per distinct command.
std::vector<const Command*> distinct_commands(const CommandLine& line);

// The word's leading "$PWD" or "~+" (the folder the command runs in) as
// ".", and a leading "~-" (the folder before it) as "$OLDPWD"; any other
// word unchanged.
std::string with_folder_placed(std::string_view word);

// The word without the expansions left in it ("$X", "${X…}", "$(…)",
// "`…`"), as they read when they come out empty; nothing when it holds
// none. One more form for a rule that looks for harm in every form a word
// may take: never the word's value (what a rule may grant on needs the
// word known, see `Command::unknown`).
std::optional<std::string> without_expansions(std::string_view word);

// `path` (home prefix expanded, "$PWD" and "~+" read as the folder) made absolute
// against each of `folders` and normalised; an absolute path once. Nothing
// for a relative path without folders.
std::vector<std::string> resolved(std::string_view path, const std::vector<std::string>& folders);

}  // namespace tivra_classifier::classifier::words
