#pragma once
// Programs that change files or run what they are given in one mode and
// only list or look in another, read by the mode their words put them in:
// an archiver listing its archive, git asked for its settings, a database's
// shell given statements that read and commands that list. Every option
// word must be one such a mode knows; any other (a compressor program,
// a shell escape, an editor, a value to set) leaves the command more than
// a read.
#include <cstddef>
#include <string>
#include <vector>

#include "command_words.hpp"

namespace tivra_classifier::classifier::reads {

// tar, gtar and bsdtar listing an archive ("tar -tzf x.tgz", "tar tvf x"),
// unzip listing, testing or showing the comment of one ("unzip -l x.zip",
// "unzip -Z1 x.zip"), and zipinfo. `at` is the program word. Never when
// the environment gives the program options of its own (TAR_OPTIONS,
// UNZIP, ZIPINFO …), nor for an archive another machine holds ("host:x").
bool archive_only_lists(const std::vector<std::string>& words, std::size_t at);

// "git config" asked for one setting by its name ("--get", "--get-all",
// a name alone, "git config get …"), one that holds no credential by its
// name ("http.extraHeader", "github.token", a URL rewrite): never one given
// a value to set, an editor to open or a section to change, nor asked to
// print every setting or every one a pattern picks. `subcommand` is the
// "config" word.
bool git_config_only_reads(const std::vector<std::string>& words, std::size_t subcommand);

// sqlite3 and duckdb given a database and commands on the line: each a
// statement that reads (`sql::only_reads`), any file it names by its name
// inside the folder the command runs in, or a dot-command that lists or
// shows ("sqlite3 app.db '.tables'", "duckdb -c 'SELECT 1'"). Not one left
// to read its commands from its input.
bool database_shell_only_reads(const words::Command& cmd, std::size_t at);

// Whether the command's program, run alone (no runner, no variable set for
// it, no word only running the line tells), is one of the above in a mode
// that only lists or reads.
bool only_lists_or_queries(const words::Command& cmd);

}  // namespace tivra_classifier::classifier::reads
