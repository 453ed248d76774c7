#pragma once
// What an outside tool ("mcp__<server>__<tool>") does, read from the words
// of its own name: the server's name says where the tool works, never what
// it does ("search-console" submits, "postgres" lists).
//
// A name is read as words: split at "_" and "-" and where a small letter
// or digit meets a capital ("sendMessage", "HTTPRequest"), then put in
// lower case. Joining words ("and", "or", "then") split it into phrases,
// each a verb and what it acts on. A phrase's verb is its first word the
// table knows; the words before it must be known as what it acts on or
// the product it works in: a noun of the table ("issue_read", "pods_list",
// "web_search_exa"), a product users install ("jira_get_issue",
// "kubectl_get") or a word of the server's own name, the package it is
// installed under less its scope, "mcp" and "server" ("obsidian_simple_search"
// on "mcp-obsidian"). Any other word there may be a verb the table is
// missing, so the name is no read ("frobnicate_search_index",
// "warm_search_cache"); a noun that is also a change's verb stands there
// only after another noun ("pull_request_read", not "log_search_query").
// The words after the verb are its objects, so a noun spelt like a verb
// is no verb ("get_workflow_run", "list_project_updates"). A name reads
// only when every phrase's verb is a read the table knows and no word
// holds a verb counted wherever it stands ("bulkdeleteitems"). A joining
// word stands between words known too: after a verb it joins verbs, and
// the phrase it opens needs a read of its own ("list_and_frobnicate_tables"
// is no read); otherwise it joins nouns that are no verb of a change
// ("search_public_and_private", not "fetch_nuke_and_list"); "by", "in",
// "for", "to", "from", "with" and "of" tie a known noun to what stands
// before them ("pods_list_in_namespace", "get_release_by_tag").
// Leading words that repeat the server's name and are also reads are the
// tool's prefix or its verb, and the name must read both ways
// ("fetch_markdown" on "fetch").
//
// A tool whose input is SQL (its name says "sql" or "query") is judged by
// the statements it is given, not by its name; a "query" given as an
// object of the service's own fields is no SQL.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"

namespace tivra_classifier::classifier::outside_tools {

enum class OutsideToolKind : std::uint8_t {
  Read,           // every phrase's verb reads, or SQL whose every statement reads
  Draft,          // makes a draft: nothing leaves yet
  SendsToOthers,  // sends, publishes, replies or shares where others see it
  SideEffect,     // anything else
};

// The words of a name, in lower case (empty parts dropped).
std::vector<std::string> name_words(std::string_view name);

// What the tool does. `tool_name` is the whole name, "mcp__" included;
// `input` is the call's input (its SQL, for a tool that runs SQL);
// `call_folder` the folder the call runs in, inside which alone a query
// reads a file by its name as a plain read; `tool_server_folders` the
// folders the tool's server may count that name from (where the agent
// started it), from each of which it must lead inside the call's folder
// too.
OutsideToolKind outside_tool_kind(std::string_view tool_name, const tivra_base::Json& input,
                                  std::string_view call_folder, std::span<const std::string> tool_server_folders = {});

// The SQL texts a tool that runs SQL is given: every argument whose name
// says it holds SQL ("sql", "query", "statement", "raw_sql", in any case:
// "SQL", "Query" …) and every other text argument the SQL reader reads as
// statements ("q", "input", "text": `sql::holds_statements`), each one
// run, for a tool given "sql", a tool whose name says "sql" (or is "query"
// alone), and one whose name says "query". Nothing when the tool runs no SQL; an
// empty text (no statement, so no read) for an argument in a form the
// reading does not know (a list, an object), and when the tool's name says
// it runs SQL but the input holds none the reading can see. A tool whose
// name does not say it runs SQL given an object with no SQL in it (a
// metrics query's view and filters) is given no SQL.
std::optional<std::vector<std::string>> sql_inputs(std::string_view tool_name, const tivra_base::Json& input);

}  // namespace tivra_classifier::classifier::outside_tools
