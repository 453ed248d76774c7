#pragma once
// The fixed pattern tables the tier rules rest on, and the guards that keep
// them from firing on text the shell never runs (quoted data, heredoc
// bodies) or on harmless forms of a dangerous command.
//
// Every table is built on first use, in row order, and shared read-only.
// Lookups stop at the first row found in the text. In `first_reason` a
// search that gives up on its steps counts as a match of that row (the
// always-a-card tables: not knowing gets a card); the catastrophe table,
// whose match blocks the call outright, reports it apart
// (`search_catastrophes`).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tivra_regex/regex.hpp"

namespace tivra_classifier::patterns {

struct ReasonRow {
  tivra_regex::Regex re;
  std::string_view reason;
};

// Catastrophes (tier T2), searched in the sanitised command.
std::span<const ReasonRow> t2_patterns();
// Always a card (tier T4), searched in the sanitised command. Row 0 is the
// download-piped-into-an-interpreter row.
std::span<const ReasonRow> safety_net_patterns();
// Database wipes (tier T4), searched in the command itself.
std::span<const ReasonRow> safety_net_sql_patterns();
// A reviewer's or owner's call (tier T4), searched in the sanitised command.
// Row 2 is the plutil row.
std::span<const ReasonRow> judge_candidate_patterns();
// Files the system or its automation depends on.
std::span<const tivra_regex::Regex> load_bearing_path_patterns();
// Files that control the approval gate itself.
std::span<const tivra_regex::Regex> safety_layer_path_patterns();

// The reason of the first row of `table` found in `text` (a limit hit counts
// as found), skipping rows for which `skip(row_index)` is true.
template <typename Skip>
std::optional<std::string_view> first_reason(std::span<const ReasonRow> table, std::string_view text, Skip skip) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].re.search(text) == tivra_regex::Outcome::NoMatch) continue;
    if (skip(i)) continue;
    return table[i].reason;
  }
  return std::nullopt;
}
inline std::optional<std::string_view> first_reason(std::span<const ReasonRow> table, std::string_view text) {
  return first_reason(table, text, [](std::size_t) { return false; });
}
// The catastrophe table (tier T2) searched in what the line runs: each row
// in every command of the one reading of the line every rule shares
// (`classifier::words::shared_commands`: the commands runners run, the
// scripts a command hands to a shell with "-c", eval, "sudo -s" or on its
// standard input, what find, git's settings, rsync's remote shell, tmux,
// ssh's far side and an interpreter's code that starts programs run), each
// as bash will run it (the program known by its place after runners, its
// words as the program gets them, a word of several parts kept quoted
// where it is code and blanked where it is data, the files it writes and
// reads after it; the values the line gives its variables put in, its
// relative paths placed in the folder a "cd" of the line moved to, "HEAD"
// in a push read as the branch it names where the push runs).
// The vendor's address and header rows count only in a command that sends
// a request. The fork bomb, a definition and its call, is searched in the
// whole sanitised line and counts only where the function calls itself in
// the background. `reason`: the first row found, in row order. `unread`:
// no row was found but a search gave up on its steps, or the line nests or
// combines values past what the reading follows (past a bound on the
// forms of its commands, linear in its length), so the line may hold a
// catastrophe no search could confirm.
struct CatastropheSearch {
  std::optional<std::string_view> reason;
  bool unread = false;
};
CatastropheSearch search_catastrophes(std::string_view command);
// The same for a line run in `call_folder`, where "HEAD" names a branch.
CatastropheSearch search_catastrophes(std::string_view command, std::string_view call_folder);

// The branch the HEAD of the repository holding `folder` names; nothing
// when no repository holds it, HEAD names no branch or cannot be read.
std::optional<std::string> branch_head_names(std::string_view folder);

// Whether any path pattern is found in `path` (a limit hit counts as found).
bool any_path_match(std::span<const tivra_regex::Regex> table, std::string_view path);

// ---- Guards ---------------------------------------------------------------

// The command with heredoc bodies and the contents of quoted strings blanked
// (each blanked character a space, newlines kept), except quoted strings
// that follow an exec-context token or an "rm" with recursive and force flags.
std::string sanitize_for_pattern_match(std::string_view command);
// Does the text before an opening quote end in eval, --eval, --command or a
// short option cluster holding c, C, e or E ("-c", "-lc", "-e")?
bool preceding_token_is_exec_context(std::string_view before);
// Is the text before an opening quote an "rm" with recursive and force flags?
bool preceding_context_is_rm_destructive(std::string_view before);
// Does every web address in the command point at this machine (and is there one)?
bool fetch_targets_only_loopback(std::string_view command);
// A "plutil -extract" without a following "-o" argument?
bool plutil_extract_without_output_arg(std::string_view command);

// Pattern sources for direct calls of the coding agent vendor's API.
std::string build_vendor_api_url_regex();
std::string build_vendor_api_key_header_regex();

}  // namespace tivra_classifier::patterns
