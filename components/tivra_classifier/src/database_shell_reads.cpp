// A database's shell given its commands on the line: a read when every
// one of them only reads (a statement) or lists (a dot-command).
#include <algorithm>
#include <array>
#include <string_view>

#include "listing_reads.hpp"
#include "sql_statements.hpp"
#include "tivra_classifier/call_paths.hpp"

namespace tivra_classifier::classifier::reads {

namespace {

// The dot-commands of sqlite3's and duckdb's shells that only list what
// the database holds or set how the shell shows it, by their whole names
// (both shells take a prefix of a name too, which is left to ask).
constexpr std::array<std::string_view, 16> kListingDotCommands{
    ".tables", ".schema", ".fullschema", ".indexes", ".indices", ".databases", ".dbinfo", ".show",
    ".help",   ".mode",   ".headers",    ".header",  ".width",   ".nullvalue", ".timer",  ".maxrows"};

bool dot_command_lists(std::string_view command) {
  // One line: the shell reads a dot-command's words to its end.
  if (command.find_first_of("\n\r") != std::string_view::npos) return false;
  const std::string_view name = command.substr(0, command.find_first_of(" \t"));
  return std::find(kListingDotCommands.begin(), kListingDotCommands.end(), name) != kListingDotCommands.end();
}

// The shells' options that only say how to open the database or show what
// it holds, with or without a value; "-cmd" (and duckdb's "-c" and "-s")
// give a command, read as the others are.
constexpr std::array<std::string_view, 22> kShowingOptions{
    "readonly", "header",   "headers", "noheader", "column", "csv",   "json",    "line",
    "list",     "box",      "markdown", "table",   "html",   "tabs",  "quote",   "ascii",
    "batch",    "bail",     "echo",    "nofollow", "safe",   "no-stdin"};
constexpr std::array<std::string_view, 3> kValuedShowingOptions{"separator", "newline", "nullvalue"};

}  // namespace

bool database_shell_only_reads(const words::Command& cmd, std::size_t at) {
  const auto& w = cmd.words;
  if (at >= w.size()) return false;
  const std::string_view program = program_name(words::command_word(w[at]));
  const bool duckdb = program == "duckdb";
  if (!duckdb && program != "sqlite3" && program != "sqlite") return false;
  // A file a statement names is read from the folder the command runs in,
  // and only inside it.
  if (cmd.folder_unknown || cmd.folders.empty()) return false;
  const sql::FileCheck stays_inside = [&](std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '~') return false;
    if (name.find_first_of(":*?[{$") != std::string_view::npos) return false;
    return std::all_of(cmd.folders.begin(), cmd.folders.end(), [&](const std::string& folder) {
      return call_paths::all_forms_within(name, folder, {folder});
    });
  };
  auto reads = [&](std::string_view command) {
    if (command.starts_with(".")) return dot_command_lists(command);
    return sql::only_reads(command, stays_inside);
  };
  bool database_named = false;
  bool commands = false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (word.size() > 1 && word.front() == '-') {
      // One dash or two, as both shells take them.
      const std::string_view name = word.substr(word.starts_with("--") ? 2 : 1);
      if (std::find(kShowingOptions.begin(), kShowingOptions.end(), name) != kShowingOptions.end()) continue;
      const bool command_option = name == "cmd" || (duckdb && (name == "c" || name == "s"));
      const bool valued = std::find(kValuedShowingOptions.begin(), kValuedShowingOptions.end(), name) !=
                          kValuedShowingOptions.end();
      if ((!command_option && !valued) || k + 1 >= w.size()) return false;
      ++k;
      if (command_option) {
        if (!reads(w[k])) return false;
        commands = true;
      }
      continue;
    }
    // The first operand is the database, each after it a command.
    if (!database_named) {
      database_named = true;
      continue;
    }
    if (!reads(word)) return false;
    commands = true;
  }
  // With no command on the line, the shell runs what its input holds.
  return commands;
}

}  // namespace tivra_classifier::classifier::reads
