#pragma once
// A command line read the way the shell reads it: quotes, escapes and line
// continuations undone, the simple commands between the control operators
// (";", "&", "|", "&&", "||", line feeds, parentheses), the commands inside
// command and process substitutions (which run too), and what else the line
// does besides running commands (redirects, comments). A conditional command
// "[[ … ]]" is one command whose words are its expression's: its "<", ">",
// "(", ")", "&&" and "||" are operators of the test (words, never a redirect,
// a subshell or a list), and the regular expression after "=~" is one word.
//
// Reading only: nothing runs. A brace list is expanded into the words the
// shell makes of it ("{.git,x}" is ".git" and "x"); any other word the shell
// would still change (a parameter, a substitution, a glob) keeps its written
// text and is marked, and so is one whose value only running the line tells.
// A glob also carries its pattern, for the reader that knows the folder the
// command runs in to match against the names there.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier {

struct ShellWord {
  std::string text;
  bool expands = false;
  // Its value cannot be worked out from the text: a command or arithmetic
  // substitution, a parameter expansion with an operator ("${X%/}",
  // "${X:-y}", "${X:0:3}", "${#X}", "${!X}"), a special parameter ("$_",
  // "$1", "$@", "$?" …), or a brace list too large to expand. A plain
  // "$NAME" or "${NAME}" is not marked: its value depends on the
  // environment, which the reader does not see.
  bool unknown = false;
  // An unquoted expansion is part of the word ("$NAME", "${NAME}", one with
  // an operator, a special parameter, a substitution): the shell splits its
  // value into words at the characters of IFS and matches each against file
  // names, and inside "[[ … ]]" the value is a pattern on the right of "==",
  // "!=" and "=~". Not for an assignment's value nor a here-string, which
  // the shell keeps whole. Only a plain "$NAME" or "${NAME}" can be split
  // here (`split_expansions`); the others leave the word unknown.
  bool splits = false;
  // Some of the word was quoted or escaped: its text no longer tells which
  // of its parameters were.
  bool quoted_part = false;
  bool operator==(const ShellWord&) const = default;
};

struct SimpleCommand {
  std::vector<ShellWord> words;
  // The words after its redirect operators: files it reads or writes, and
  // here-strings; not a descriptor number ("2>&1") nor a here-document's
  // delimiter.
  std::vector<ShellWord> redirects;
  // The words (or redirect words) the shell matches against file names,
  // where an unquoted "*", "?" or "[" … "]" makes them patterns: each as
  // its text with every character that was quoted or escaped written with
  // a backslash in front ("'*'x*" is "\*x*"). Assignments and here-strings
  // are not matched.
  struct Glob {
    bool redirect = false;
    std::size_t at = 0;  // in `words`, or in `redirects`
    std::string pattern;
    bool operator==(const Glob&) const = default;
  };
  std::vector<Glob> globs;
  // The indexes in `redirects` of the files it writes (">", ">>", ">|",
  // "&>", "<>"), not those it reads.
  std::vector<std::size_t> written;
  // What the line itself feeds its standard input: each here-string's word
  // and each here-document's body, as written.
  std::vector<std::string> input;
  // Its standard input is what the command before it writes ("a | b").
  bool piped = false;
  // It is bash's arithmetic command "(( … ))": its words are "((", the
  // expression's names, numbers, parameters ("$i", "$?") and operators
  // ("++", "+=", "<", "("), and "))". Read so only where the expression
  // holds nothing else (no quote, substitution, subscript, brace or line
  // feed); any other is read as parentheses around commands.
  bool arithmetic = false;
  // The list it belongs to ends with a single "&": the shell runs it in
  // the background and goes on ("a && b &", "(a; b) &", "{ a; } &", "f $(a) &").
  bool background = false;
  // It runs only once the command at this place of the line's commands
  // ended with success: "&&" joins it to that command, nothing between
  // them ("a && b", and "c" of "a | c && b"; not "(a) && b").
  std::optional<std::size_t> after_success_of;
};

// Where a reading stopped at its bound of commands or words
// (`kMaxLineCommands`, `kMaxLineWords`), for a reader that goes on with the
// rest of the line a part at a time (`read_shell_line_rest`).
struct ReadingRest {
  // The place in the text where the reading stopped: between two words.
  std::size_t at = 0;
  // The command it stopped inside, when it had begun one: its program, the
  // programs running it and its options (its first words that name no
  // operand, and a few that do), each as read, so that the words after
  // the place are read as that command's too.
  SimpleCommand command_head;
  // What the reading stopped inside, outermost first: a command or
  // process substitution's list ("$(", "<(", ">("), a double-quoted string
  // or a "${…}" around it. Empty when it stopped in the line's own list.
  // The rest reads on to each one's end before it goes on with the line,
  // so a command after a quoted substitution is read as one of the line's
  // ("echo "$(…)"; rm -rf ~"), not as text inside a quote.
  enum class Open : std::uint8_t { Substitution, DoubleQuote, Braces };
  std::vector<Open> opens;
  // For each substitution open, the command the list around it stopped
  // inside (its head, as `command_head`), outermost first; `command_head`
  // is the one the innermost list stopped inside.
  std::vector<SimpleCommand> enclosing_heads;
  // The here-documents opened on the line the reading stopped in, whose
  // bodies follow that line.
  struct HereDocumentOpen {
    std::string delimiter;
    bool strip_tabs = false;
    bool expands = false;
  };
  std::vector<HereDocumentOpen> here_documents;
};

struct ShellLine {
  // Every simple command with at least one word or redirect, in reading
  // order; a substitution's commands come before the command that holds it
  // ends.
  std::vector<SimpleCommand> commands;
  bool substitution = false;  // $(…), `…`, <(…) or >(…)
  bool redirect = false;      // a redirect that writes a file, or a here-document
  bool here_document = false;  // a here-document feeds a command
  bool comment = false;       // text after an unquoted "#" that the shell skips
  bool grouping = false;      // a subshell "( … )"
  bool complete = true;       // no quote, substitution or escape left open
  // Nesting went deeper than the reader follows, or the line holds more
  // commands or words than it reads (`kMaxLineCommands`, `kMaxLineWords`):
  // some of the text was not read as commands at all.
  bool unread = false;
  // Where the reading stopped at its bound of commands or words, when it
  // stopped in the line's own text (not in a script or body read from it).
  std::optional<ReadingRest> rest;
  // The functions the line defines ("f() { … }", "function f { … }"): each
  // body's commands, the places [begin, end) in `commands`. A call of one
  // in the background ("f &", "coproc f") runs its body there, which the
  // reading marks (`SimpleCommand::background`).
  struct Function {
    std::string name;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Function> functions;
  // It defines more functions than a line keeps (`kMaxLineFunctions`).
  bool functions_past_bound = false;
};

// The most functions a line's reading notes with their bodies.
constexpr std::size_t kMaxLineFunctions = 64;

// The most simple commands a line is read for, its scripts, substitutions
// and the bodies it feeds counted in: no line a person or an agent writes
// holds as many, and each costs every rule some work, so a line that holds
// more is answered at once as one whose rest was not read (the owner's
// call), never by reading on.
constexpr std::size_t kMaxLineCommands = 4096;
// The most words (and redirect words) of its commands a line is read for,
// on the same grounds: a few commands of a great many words cost the rules
// as much as many commands. A file of a few thousand lines fed to a
// program as a here-document stays within both.
constexpr std::size_t kMaxLineWords = 65536;

// How much of a line is read as commands.
enum class ShellReading {
  // As the shell runs it: a comment and a here-document's body are not.
  AsRun,
  // Also what else may run it: "#" starts no comment (an interactive shell
  // without interactive comments reads it as a word) and a here-document's
  // body is read as lines of commands (the program it feeds may be a shell).
  Cautious,
};

ShellLine read_shell_line(std::string_view text, ShellReading reading = ShellReading::AsRun);
// The rest of a line a reading stopped in at its bound, read as the shell
// runs it: `text` is the line from `rest.at` on, read as going on with the
// command and the here-documents `rest` holds. What the line set or where
// it moved before is not known to it; its own `rest` is a place in `text`.
ShellLine read_shell_line_rest(std::string_view text, const ReadingRest& rest);

// Whether a pattern (quoted characters escaped with a backslash) holds an
// unescaped "*", "?" or "[" with a "]" after it: only then does the shell
// match it against file names.
bool is_glob_pattern(std::string_view pattern);

// A parameter a word's text names, as the reader reads "$": "$NAME",
// "${NAME}", or "${NAME" followed by an operator, an index or other text
// before its "}" ("${NAME:-x}", "${NAME[0]}", "${NAME%/}"). A special
// parameter ("$1", "$@", "$$" …), a length "${#NAME}" and an indirection
// "${!NAME}" name none.
struct NamedParameter {
  std::size_t begin = 0;  // where its "$" stands
  // Past its name, and past the "}" of a plain "${NAME}": what an operator
  // holds ("${X:-$Y}") is read on from there.
  std::size_t end = 0;
  std::string_view name;
  // "$NAME" or "${NAME}": the variable's value as it stands.
  bool plain = false;
};

// The first parameter `text` names at or after `from`; nothing when none.
// Every reading of a word's "$NAME"s goes through it:
//   for (auto p = next_named_parameter(t); p; p = next_named_parameter(t, p->end))
std::optional<NamedParameter> next_named_parameter(std::string_view text, std::size_t from = 0);

// One word the shell makes of a word holding an unquoted parameter.
struct SplitWord {
  std::string text;
  // A glob character in it came from a value (and is live, as the shell
  // matches it against file names).
  bool value_glob = false;
  // Its leading "-" came from a value: the program may read it as an option.
  bool value_dash = false;
  bool operator==(const SplitWord&) const = default;
};

struct SplitWords {
  // Which words the shell makes cannot be told: a value not known, one
  // holding a backslash, "$" or "`", or a word partly quoted whose values
  // split or vanish (its text no longer tells which parts were quoted).
  bool unknown = false;
  // Every value is one word as it stands (not empty, no blank, line feed
  // or glob character): the word is the one written, `words` left empty.
  bool as_written = true;
  std::vector<SplitWord> words;
};

// What the reader knows of a parameter's value: the value itself, or only
// that it is one word (not empty, no blank, no glob character), or nothing.
struct ParameterValue {
  std::optional<std::string> value;
  bool one_word = false;
};

// The words the shell makes of a word that holds an unquoted "$NAME" or
// "${NAME}" (`ShellWord::splits`; `quoted_part`: some of it was quoted):
// each value split at blanks and line feeds (IFS as the shell sets it), the
// pieces joined to the text around them, a word of nothing but values that
// are empty or blank making none. `value_of` gives a parameter's value, or
// nothing when it is not known.
SplitWords split_expansions(std::string_view word, bool quoted_part,
                            const std::function<ParameterValue(std::string_view)>& value_of);

// A value the shell keeps as one word wherever it stands unquoted (IFS as
// the shell sets it): not empty, no blank, line feed or glob character, and
// none the rules would read as an expansion again ("$", "`", "\\").
bool value_stays_one_word(std::string_view value);

// NAME=value or NAME+=value: a variable set for the command that follows.
bool is_assignment(std::string_view word);

// A fixed list of names (programs, reserved words) a word is looked up in.
class NameList {
 public:
  NameList(std::initializer_list<std::string_view> names);
  explicit NameList(std::span<const std::string_view> names);
  bool contains(std::string_view word) const;

 private:
  struct Name {
    const char* data;
    std::size_t size;
  };
  std::vector<Name> names_;
};

// The program a command word names, without its folder ("/usr/bin/git" is "git").
std::string_view program_name(std::string_view word);

// The words joined as one line that the shell splits back into the same
// words: each word holding a blank, a quote or another character the
// shell reads is quoted.
std::string quoted_as_words(std::span<const std::string> words);

// A shell: one table of every shell the gate knows (the Bourne family,
// bash, zsh, the Korn shells, yash, posh, Oils, fish, the C shells, Nushell,
// Elvish, xonsh and Ion), each of which runs the string after "-c" and
// otherwise what its input holds.
bool is_shell(std::string_view program);
std::span<const std::string_view> shell_names();

// A reserved word after which the shell reads a command ("!", "{", "if",
// "then", "else", "elif", "do", "while", "until").
bool leads_a_command(std::string_view word);

// A program that runs the command written after its own options and
// arguments: sudo, doas, command, builtin, env, exec, nohup, time, nice,
// timeout, stdbuf, caffeinate, arch, unbuffer, ionice, chrt, taskset,
// coproc, flock (after its lock file), chroot (after its new root), script
// (after its log file), npx, bunx and pnpx (the package's program),
// busybox and toybox (their applet), systemd-run, run0, pkexec,
// runuser (with -u; without it runs the user's shell, as su does),
// daemonize, screen, dtach (after its mode and socket) and abduco (after
// its session's name), and xargs and parallel
// (with words from their input or arguments added). The readers also
// follow a package tool's run subcommand ("npm exec", "pnpm dlx", "yarn
// dlx", "bun x") and a JavaScript runtime given a file ("node cli.js") to
// the command they run (`classifier::words::program_chain`).
bool runs_the_command_after(std::string_view program);

// The script a command has a shell run: for a shell, the first word after
// the options once "-c" is among them (alone or in a cluster such as "-ec");
// for eval, its words joined by spaces; for env, the string after -S (or
// --split-string) and the words after it; for su and runuser, the string
// after -c; for sg, the words after the group; for trap, the action the
// shell evaluates on a signal or at its exit;
// for git, the commands of rebase's -x/--exec and difftool's -x/--extcmd,
// of the programs fetch, clone, push and archive run for the far side, of
// filter-branch's filters, and of "submodule foreach" and "bisect run";
// for watch, its words (joined as "sh -c" gets them, or as they are with
// -x); for flock, npx and script, the string of their -c option; for
// npm exec, its -c string, and for pnpm dlx or exec with -c, its words.
// `words` start at the program word. Nothing for any other command.
std::optional<std::string> inner_script(std::span<const std::string> words);

// The programs `inner_script` reads a script from (a shell, eval, env, su,
// runuser, sg, trap, git, watch, flock, npx, npm, pnpm and script): for
// any other program it
// gives nothing.
bool hands_on_a_script(std::string_view program);

// Whether the command (`words` from its program word on) runs what its
// standard input holds as commands: a shell with no script of its own (no
// "-c", no script operand, "-s", or a script operand that names its input),
// "source /dev/stdin", su, runuser, newgrp, sg with no
// command and "sudo -s" or "sudo -i" (when `words` start at a runner that
// names no command), and at and batch
// without "-f".
bool runs_its_input(std::span<const std::string> words);

// A file name that is the program's own standard input ("/dev/stdin",
// "/dev/fd/0", "/proc/self/fd/0"): a script read from it is what the line
// feeds the program.
bool names_standard_input(std::string_view word);

// The file name the reader gives a process substitution ("<(…)", ">(…)").
inline constexpr std::string_view kSubstitutedFile = "/dev/fd/?";

// Whether the command (`words` from its program word on) runs as a script
// a file a process substitution makes: a shell with no "-c" given it as
// its script ("bash <(curl …)"), and "source" or "." given it.
bool runs_substituted_script(std::span<const std::string> words);

// Whether the command reads its standard input from a process
// substitution ("sh < <(echo …)").
bool reads_a_substitution(const SimpleCommand& command);

}  // namespace tivra_classifier
