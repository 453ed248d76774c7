#pragma once
// Whether one command of a line only reads: the program it runs (through
// the runners in front of it) is a reading tool, called with no option that
// runs a program or writes a file.
#include <initializer_list>
#include <string_view>

#include "command_words.hpp"
#include "tivra_classifier/git_head_options.hpp"

namespace tivra_classifier::classifier::reads {

// Which programs count as reading tools.
enum class ReadingTools {
  // The tools of a read-only pipeline.
  Pipeline,
  // The tools that may name the gate's own files without changing them
  // (reading tools, and git commands that only read or record).
  GateFiles,
};

bool command_only_reads(const words::Command& cmd, ReadingTools tools);

// A reading tool that stays a read whatever words it is given: none of its
// options runs a program, writes a file or deletes one (grep, cat, wc, ls,
// head …; not find, sort, sed, git or any runner).
bool reads_whatever_words(std::string_view program);

// Whether every word of the command whose value only the running shell
// knows (`words::Command::unknown`) can only be shown: it stands after the
// last program the command runs, where that program prints or lists the
// words it gets and does nothing else with them (echo, ls, basename,
// dirname; printf after its format; wc after a "--" that ends its
// options), and its expansions only give it a value (variables, special
// parameters, globs; no operator, no substitution). A command without
// such words holds none that matters.
bool unknown_words_only_shown(const words::Command& cmd);

// An option of a program, by the program's own manual, that runs another
// program or writes a file: find's actions, sed's in-place edits and "e",
// "w" and "W" commands, sort's output file, a second operand of uniq,
// ripgrep's preprocessor and host-name program, fd's commands, ag's pager,
// file's compiled magic, a date or a host name set, a sysctl written; and
// the build tools told to run another program or text from elsewhere: go's
// -exec, -toolexec, -vettool and external linker, npm's, yarn's and pnpm's
// script shell (and the other programs their settings name), cargo's
// --config, make's makefile from input or --eval, pytest's --basetemp
// (emptied before the run). `at` is the program word.
bool runs_or_writes(const std::vector<std::string>& words, std::size_t at);

// make or gmake (`at` is its word) reading its makefile from its input
// ("-f -", "-f-", "--file=-", "--makefile -"): the input's recipes run.
bool make_reads_makefile_from_input(const std::vector<std::string>& words, std::size_t at);

// The operands of a command: the words after `at` that are no options
// (by index), the values of the options in `value_letters` (a short letter
// whose value is the rest of its word or the next word) and `value_longs`
// (long options, in the abbreviations getopt accepts, whose value is the
// next word unless given with "=") passed over; "-" and every word after
// "--" are operands.
std::vector<std::size_t> operand_indices(const std::vector<std::string>& words, std::size_t at,
                                         std::string_view value_letters,
                                         std::initializer_list<std::string_view> value_longs);

// One of git's own commands ("checkout", "push", "rev-parse" …). Any other
// word git takes as its command is an alias the settings define, or a
// "git-<name>" program, either of which may do anything (check out another
// branch among them).
bool is_git_command(std::string_view name);
// The git command at `at` runs a subcommand that is none of git's own.
bool runs_git_alias(const std::vector<std::string>& words, std::size_t at);

// A git subcommand's options that run a program or write a file:
// --upload-pack, --receive-pack, --exec, the diff family's --output,
// rebase's -x, difftool's -x and --extcmd, grep's --open-files-in-pager.
bool git_option_runs_or_writes(const std::vector<std::string>& words, std::size_t subcommand);

}  // namespace tivra_classifier::classifier::reads
