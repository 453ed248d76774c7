#include "outside_tool_names.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>

#include "sql_statements.hpp"
#include "tivra_classifier/call_paths.hpp"

namespace tivra_classifier::classifier::outside_tools {

namespace {

enum class Meaning : std::uint8_t {
  Reads,      // a verb that only looks
  Changes,    // a verb that changes something
  Sends,      // puts something where others see it
  Drafts,     // makes a draft
  Schedules,  // sends later when what it schedules is a message or a post
  Joins,      // joins two phrases, each with a verb of its own, or two nouns
  Relates,    // ties a noun to what stands before it ("by", "in", "for")
};

enum class Match : std::uint8_t {
  Word,      // the whole word: "list"
  Forms,     // the word in its forms, or done again: "post", "posts", "posting", "posted", "repost", "rerun"
  Glued,     // the word alone or glued at either end of one: "sendmessage", "resend"
  Anywhere,  // anywhere in a word, wherever it stands: "bulkdeleteitems"
  ToolName,  // the tool's whole name, as its server spells it
};

struct NameWord {
  std::string_view word;
  Meaning meaning;
  Match match;
};

// Every word the names are read by. A word matched Anywhere counts
// wherever it stands; the others count as a verb only as a phrase's verb,
// and after it are nouns ("get_workflow_run", "list_drafts"). Whether a
// name that is no read sends to others is read from all its words
// ("create_post", "update_shared_doc").
constexpr std::array kNameWords{
    // Verbs that only look.
    NameWord{"search", Meaning::Reads, Match::Word},
    NameWord{"recall", Meaning::Reads, Match::Word},
    NameWord{"list", Meaning::Reads, Match::Word},
    NameWord{"read", Meaning::Reads, Match::Word},
    NameWord{"get", Meaning::Reads, Match::Word},
    NameWord{"recent", Meaning::Reads, Match::Word},
    NameWord{"fetch", Meaning::Reads, Match::Word},
    NameWord{"ask", Meaning::Reads, Match::Word},
    NameWord{"research", Meaning::Reads, Match::Word},
    NameWord{"reason", Meaning::Reads, Match::Word},
    NameWord{"query", Meaning::Reads, Match::Word},
    NameWord{"lookup", Meaning::Reads, Match::Word},
    NameWord{"snapshot", Meaning::Reads, Match::Word},
    NameWord{"screenshot", Meaning::Reads, Match::Word},
    NameWord{"find", Meaning::Reads, Match::Word},
    NameWord{"retrieve", Meaning::Reads, Match::Word},
    NameWord{"describe", Meaning::Reads, Match::Word},
    NameWord{"view", Meaning::Reads, Match::Word},
    NameWord{"inspect", Meaning::Reads, Match::Word},
    NameWord{"count", Meaning::Reads, Match::Word},
    NameWord{"whoami", Meaning::Reads, Match::Word},
    NameWord{"think", Meaning::Reads, Match::Word},
    // The reads of the servers users install first, whose names the words
    // alone would not tell: Notion's reads (its searches sent as POST
    // requests, every name led by "API"), context7's library lookups,
    // Playwright's and the browser devtools' looks at the page, the git
    // server's reads, Figma's map of its Code Connect components, the
    // thoughts the sequential-thinking server and Serena keep, the memory
    // server's look at the entities it is given.
    NameWord{"API-post-search", Meaning::Reads, Match::ToolName},
    NameWord{"API-post-database-query", Meaning::Reads, Match::ToolName},
    NameWord{"API-retrieve-a-page", Meaning::Reads, Match::ToolName},
    NameWord{"API-retrieve-a-page-property", Meaning::Reads, Match::ToolName},
    NameWord{"API-retrieve-a-block", Meaning::Reads, Match::ToolName},
    NameWord{"API-get-block-children", Meaning::Reads, Match::ToolName},
    NameWord{"API-retrieve-a-database", Meaning::Reads, Match::ToolName},
    NameWord{"API-retrieve-a-comment", Meaning::Reads, Match::ToolName},
    NameWord{"API-get-user", Meaning::Reads, Match::ToolName},
    NameWord{"API-get-users", Meaning::Reads, Match::ToolName},
    NameWord{"API-get-self", Meaning::Reads, Match::ToolName},
    // The fetch server's page reads: on "fetch" their leading word may be
    // the server's name, which leaves them no verb.
    NameWord{"fetch_html", Meaning::Reads, Match::ToolName},
    NameWord{"fetch_markdown", Meaning::Reads, Match::ToolName},
    NameWord{"fetch_txt", Meaning::Reads, Match::ToolName},
    NameWord{"fetch_json", Meaning::Reads, Match::ToolName},
    NameWord{"browser_take_screenshot", Meaning::Reads, Match::ToolName},
    NameWord{"take_screenshot", Meaning::Reads, Match::ToolName},
    NameWord{"take_snapshot", Meaning::Reads, Match::ToolName},
    NameWord{"browser_snapshot", Meaning::Reads, Match::ToolName},
    NameWord{"resolve-library-id", Meaning::Reads, Match::ToolName},
    NameWord{"query-docs", Meaning::Reads, Match::ToolName},
    NameWord{"git_status", Meaning::Reads, Match::ToolName},
    NameWord{"git_diff", Meaning::Reads, Match::ToolName},
    NameWord{"git_diff_staged", Meaning::Reads, Match::ToolName},
    NameWord{"git_diff_unstaged", Meaning::Reads, Match::ToolName},
    NameWord{"git_log", Meaning::Reads, Match::ToolName},
    NameWord{"git_show", Meaning::Reads, Match::ToolName},
    NameWord{"browser_console_messages", Meaning::Reads, Match::ToolName},
    NameWord{"browser_network_requests", Meaning::Reads, Match::ToolName},
    NameWord{"get_code_connect_map", Meaning::Reads, Match::ToolName},
    NameWord{"sequentialthinking", Meaning::Reads, Match::ToolName},
    NameWord{"check_onboarding_performed", Meaning::Reads, Match::ToolName},
    NameWord{"open_nodes", Meaning::Reads, Match::ToolName},
    // Verbs of a change with no other reading, counted wherever they
    // stand. "restore" puts older data back over what is there now.
    NameWord{"remember", Meaning::Changes, Match::Anywhere},
    NameWord{"forget", Meaning::Changes, Match::Anywhere},
    NameWord{"create", Meaning::Changes, Match::Anywhere},
    NameWord{"delete", Meaning::Changes, Match::Anywhere},
    NameWord{"write", Meaning::Changes, Match::Anywhere},
    NameWord{"modify", Meaning::Changes, Match::Anywhere},
    NameWord{"remove", Meaning::Changes, Match::Anywhere},
    NameWord{"generate", Meaning::Changes, Match::Anywhere},
    NameWord{"restore", Meaning::Changes, Match::Anywhere},
    NameWord{"destroy", Meaning::Changes, Match::Anywhere},
    NameWord{"erase", Meaning::Changes, Match::Anywhere},
    NameWord{"purge", Meaning::Changes, Match::Anywhere},
    NameWord{"upload", Meaning::Changes, Match::Anywhere},
    NameWord{"insert", Meaning::Changes, Match::Anywhere},
    NameWord{"upsert", Meaning::Changes, Match::Anywhere},
    NameWord{"truncate", Meaning::Changes, Match::Anywhere},
    NameWord{"replace", Meaning::Changes, Match::Anywhere},
    NameWord{"wipe", Meaning::Changes, Match::Anywhere},
    NameWord{"prune", Meaning::Changes, Match::Anywhere},
    NameWord{"invalidate", Meaning::Changes, Match::Anywhere},
    // Verbs of a change whose letters also make nouns ("a workflow's run",
    // "the project's updates", "a block"): verbs only as a phrase's verb.
    NameWord{"update", Meaning::Changes, Match::Forms},
    NameWord{"add", Meaning::Changes, Match::Forms},
    NameWord{"run", Meaning::Changes, Match::Forms},
    NameWord{"exec", Meaning::Changes, Match::Forms},
    NameWord{"execute", Meaning::Changes, Match::Forms},
    NameWord{"revert", Meaning::Changes, Match::Forms},
    NameWord{"rollback", Meaning::Changes, Match::Forms},
    NameWord{"reset", Meaning::Changes, Match::Forms},
    NameWord{"set", Meaning::Changes, Match::Forms},
    NameWord{"put", Meaning::Changes, Match::Forms},
    NameWord{"patch", Meaning::Changes, Match::Forms},
    NameWord{"edit", Meaning::Changes, Match::Forms},
    NameWord{"move", Meaning::Changes, Match::Forms},
    NameWord{"rename", Meaning::Changes, Match::Forms},
    NameWord{"copy", Meaning::Changes, Match::Forms},
    NameWord{"duplicate", Meaning::Changes, Match::Forms},
    NameWord{"merge", Meaning::Changes, Match::Forms},
    NameWord{"commit", Meaning::Changes, Match::Forms},
    NameWord{"push", Meaning::Changes, Match::Forms},
    NameWord{"open", Meaning::Changes, Match::Forms},
    NameWord{"close", Meaning::Changes, Match::Forms},
    NameWord{"cancel", Meaning::Changes, Match::Forms},
    NameWord{"start", Meaning::Changes, Match::Forms},
    NameWord{"stop", Meaning::Changes, Match::Forms},
    NameWord{"restart", Meaning::Changes, Match::Forms},
    NameWord{"kill", Meaning::Changes, Match::Forms},
    NameWord{"terminate", Meaning::Changes, Match::Forms},
    NameWord{"drop", Meaning::Changes, Match::Forms},
    NameWord{"archive", Meaning::Changes, Match::Forms},
    NameWord{"enable", Meaning::Changes, Match::Forms},
    NameWord{"disable", Meaning::Changes, Match::Forms},
    NameWord{"invite", Meaning::Changes, Match::Forms},
    NameWord{"assign", Meaning::Changes, Match::Forms},
    NameWord{"submit", Meaning::Changes, Match::Forms},
    NameWord{"approve", Meaning::Changes, Match::Forms},
    NameWord{"accept", Meaning::Changes, Match::Forms},
    NameWord{"reject", Meaning::Changes, Match::Forms},
    NameWord{"dismiss", Meaning::Changes, Match::Forms},
    NameWord{"deploy", Meaning::Changes, Match::Forms},
    NameWord{"trigger", Meaning::Changes, Match::Forms},
    NameWord{"apply", Meaning::Changes, Match::Forms},
    NameWord{"install", Meaning::Changes, Match::Forms},
    NameWord{"import", Meaning::Changes, Match::Forms},
    NameWord{"download", Meaning::Changes, Match::Forms},
    NameWord{"save", Meaning::Changes, Match::Forms},
    NameWord{"mark", Meaning::Changes, Match::Forms},
    NameWord{"toggle", Meaning::Changes, Match::Forms},
    NameWord{"pin", Meaning::Changes, Match::Forms},
    NameWord{"lock", Meaning::Changes, Match::Forms},
    NameWord{"unlock", Meaning::Changes, Match::Forms},
    NameWord{"block", Meaning::Changes, Match::Forms},
    NameWord{"transfer", Meaning::Changes, Match::Forms},
    NameWord{"grant", Meaning::Changes, Match::Forms},
    NameWord{"revoke", Meaning::Changes, Match::Forms},
    NameWord{"subscribe", Meaning::Changes, Match::Forms},
    NameWord{"unsubscribe", Meaning::Changes, Match::Forms},
    NameWord{"comment", Meaning::Changes, Match::Forms},
    NameWord{"attach", Meaning::Changes, Match::Forms},
    NameWord{"detach", Meaning::Changes, Match::Forms},
    NameWord{"connect", Meaning::Changes, Match::Forms},
    NameWord{"disconnect", Meaning::Changes, Match::Forms},
    NameWord{"change", Meaning::Changes, Match::Forms},
    NameWord{"flush", Meaning::Changes, Match::Forms},
    NameWord{"export", Meaning::Changes, Match::Forms},
    NameWord{"dump", Meaning::Changes, Match::Forms},
    NameWord{"ban", Meaning::Changes, Match::Forms},
    NameWord{"kick", Meaning::Changes, Match::Forms},
    NameWord{"mute", Meaning::Changes, Match::Forms},
    NameWord{"clean", Meaning::Changes, Match::Forms},
    NameWord{"undo", Meaning::Changes, Match::Forms},
    NameWord{"refund", Meaning::Changes, Match::Forms},
    NameWord{"charge", Meaning::Changes, Match::Forms},
    NameWord{"pay", Meaning::Changes, Match::Forms},
    NameWord{"sign", Meaning::Changes, Match::Forms},
    NameWord{"store", Meaning::Changes, Match::Forms},
    NameWord{"record", Meaning::Changes, Match::Forms},
    NameWord{"rotate", Meaning::Changes, Match::Forms},
    NameWord{"scale", Meaning::Changes, Match::Forms},
    NameWord{"reboot", Meaning::Changes, Match::Forms},
    NameWord{"shutdown", Meaning::Changes, Match::Forms},
    NameWord{"follow", Meaning::Changes, Match::Forms},
    NameWord{"like", Meaning::Changes, Match::Forms},
    NameWord{"vote", Meaning::Changes, Match::Forms},
    NameWord{"append", Meaning::Changes, Match::Forms},
    NameWord{"clone", Meaning::Changes, Match::Forms},
    NameWord{"fork", Meaning::Changes, Match::Forms},
    NameWord{"tag", Meaning::Changes, Match::Forms},
    NameWord{"retry", Meaning::Changes, Match::Forms},
    NameWord{"sync", Meaning::Changes, Match::Forms},
    NameWord{"clear", Meaning::Changes, Match::Forms},
    NameWord{"call", Meaning::Changes, Match::Forms},
    NameWord{"invoke", Meaning::Changes, Match::Forms},
    NameWord{"evaluate", Meaning::Changes, Match::Forms},
    NameWord{"navigate", Meaning::Changes, Match::Forms},
    NameWord{"click", Meaning::Changes, Match::Forms},
    NameWord{"type", Meaning::Changes, Match::Forms},
    NameWord{"fill", Meaning::Changes, Match::Forms},
    NameWord{"press", Meaning::Changes, Match::Forms},
    NameWord{"select", Meaning::Changes, Match::Forms},
    NameWord{"drag", Meaning::Changes, Match::Forms},
    NameWord{"hover", Meaning::Changes, Match::Forms},
    NameWord{"handle", Meaning::Changes, Match::Forms},
    NameWord{"resize", Meaning::Changes, Match::Forms},
    NameWord{"login", Meaning::Changes, Match::Forms},
    NameWord{"logout", Meaning::Changes, Match::Forms},
    NameWord{"register", Meaning::Changes, Match::Forms},
    NameWord{"configure", Meaning::Changes, Match::Forms},
    NameWord{"manage", Meaning::Changes, Match::Forms},
    // Verbs that stand before a read's noun in the names of changes
    // ("rebuild_search_index", "refresh_view", "jira_transition_issue"):
    // known, so the words before a read's verb are never taken for nouns.
    NameWord{"rebuild", Meaning::Changes, Match::Forms},
    NameWord{"reindex", Meaning::Changes, Match::Forms},
    NameWord{"refresh", Meaning::Changes, Match::Forms},
    NameWord{"reload", Meaning::Changes, Match::Forms},
    NameWord{"promote", Meaning::Changes, Match::Forms},
    NameWord{"demote", Meaning::Changes, Match::Forms},
    NameWord{"migrate", Meaning::Changes, Match::Forms},
    NameWord{"seed", Meaning::Changes, Match::Forms},
    NameWord{"compact", Meaning::Changes, Match::Forms},
    NameWord{"optimize", Meaning::Changes, Match::Forms},
    NameWord{"vacuum", Meaning::Changes, Match::Forms},
    NameWord{"transition", Meaning::Changes, Match::Forms},
    NameWord{"link", Meaning::Changes, Match::Forms},
    NameWord{"unlink", Meaning::Changes, Match::Forms},
    NameWord{"star", Meaning::Changes, Match::Forms},
    NameWord{"unstar", Meaning::Changes, Match::Forms},
    NameWord{"snooze", Meaning::Changes, Match::Forms},
    NameWord{"pause", Meaning::Changes, Match::Forms},
    NameWord{"resume", Meaning::Changes, Match::Forms},
    NameWord{"suspend", Meaning::Changes, Match::Forms},
    // Putting something where others see it. "share" and "post" also
    // begin common nouns ("sharepoint", "postgres"): only their forms.
    NameWord{"send", Meaning::Sends, Match::Glued},
    NameWord{"publish", Meaning::Sends, Match::Glued},
    NameWord{"broadcast", Meaning::Sends, Match::Glued},
    NameWord{"reply", Meaning::Sends, Match::Glued},
    NameWord{"post", Meaning::Sends, Match::Forms},
    NameWord{"share", Meaning::Sends, Match::Forms},
    NameWord{"notify", Meaning::Sends, Match::Forms},
    NameWord{"draft", Meaning::Drafts, Match::Glued},
    NameWord{"schedule", Meaning::Schedules, Match::Glued},
    NameWord{"and", Meaning::Joins, Match::Word},
    NameWord{"or", Meaning::Joins, Match::Word},
    NameWord{"then", Meaning::Joins, Match::Word},
    NameWord{"with", Meaning::Relates, Match::Word},
    NameWord{"by", Meaning::Relates, Match::Word},
    NameWord{"for", Meaning::Relates, Match::Word},
    NameWord{"to", Meaning::Relates, Match::Word},
    NameWord{"from", Meaning::Relates, Match::Word},
    NameWord{"in", Meaning::Relates, Match::Word},
    NameWord{"of", Meaning::Relates, Match::Word},
};

// How a noun may stand where a verb could.
enum class NounUse : std::uint8_t {
  Any,       // singular or plural: "issue_read", "pods_list"
  AlsoVerb,  // also a change's verb at a name's head ("log_work", "request_review", "build_search_index"):
             // its plural anywhere, its singular only after another noun, as a compound's head
             // ("pull_request_read", "audit_log_get")
  VerbToo,   // a verb of the table's changes too: its plural anywhere, its singular only before another
             // word it qualifies ("list_project_updates", "get_merge_request"), never as a second verb
             // ("fetch_merge", "fetch_update")
};

struct NounWord {
  std::string_view word;
  NounUse use;
};

// The nouns the servers users install put before a verb or beside a
// joining word ("pods_list", "jira_get_sprints_from_board",
// "get_release_by_tag"), and the few words that qualify them
// ("batch_get", "search_public_and_private"). A word the verb table knows
// is a verb before any noun reading of it; it stands here for where a noun
// must stand ("by_tag").
constexpr std::array kNouns{
    // Code, its hosting and its reviews.
    NounWord{"issue", NounUse::Any}, NounWord{"pull", NounUse::Any}, NounWord{"request", NounUse::AlsoVerb},
    NounWord{"pr", NounUse::Any}, NounWord{"mr", NounUse::Any}, NounWord{"repo", NounUse::Any},
    NounWord{"repository", NounUse::Any}, NounWord{"branch", NounUse::AlsoVerb}, NounWord{"commit", NounUse::Any},
    NounWord{"tag", NounUse::Any}, NounWord{"ref", NounUse::Any}, NounWord{"sha", NounUse::Any},
    NounWord{"diff", NounUse::Any}, NounWord{"tree", NounUse::Any}, NounWord{"code", NounUse::Any},
    NounWord{"file", NounUse::Any}, NounWord{"folder", NounUse::Any}, NounWord{"directory", NounUse::Any},
    NounWord{"path", NounUse::Any}, NounWord{"dir", NounUse::Any}, NounWord{"vault", NounUse::Any}, NounWord{"gist", NounUse::Any}, NounWord{"release", NounUse::AlsoVerb},
    NounWord{"review", NounUse::AlsoVerb}, NounWord{"comment", NounUse::Any}, NounWord{"label", NounUse::AlsoVerb},
    NounWord{"merge", NounUse::VerbToo}, NounWord{"push", NounUse::VerbToo}, NounWord{"deploy", NounUse::VerbToo},
    NounWord{"update", NounUse::VerbToo}, NounWord{"draft", NounUse::VerbToo}, NounWord{"link", NounUse::VerbToo},
    NounWord{"transition", NounUse::VerbToo}, NounWord{"trigger", NounUse::VerbToo}, NounWord{"pattern", NounUse::Any}, NounWord{"size", NounUse::Any},
    NounWord{"discussion", NounUse::Any}, NounWord{"notification", NounUse::Any},
    NounWord{"advisory", NounUse::Any}, NounWord{"vulnerability", NounUse::Any},
    NounWord{"alert", NounUse::AlsoVerb}, NounWord{"dependency", NounUse::Any}, NounWord{"package", NounUse::Any},
    NounWord{"library", NounUse::Any}, NounWord{"artifact", NounUse::Any}, NounWord{"action", NounUse::Any},
    NounWord{"workflow", NounUse::Any}, NounWord{"run", NounUse::Any}, NounWord{"job", NounUse::Any},
    NounWord{"build", NounUse::AlsoVerb}, NounWord{"check", NounUse::AlsoVerb}, NounWord{"test", NounUse::AlsoVerb},
    NounWord{"project", NounUse::Any}, NounWord{"user", NounUse::Any}, NounWord{"member", NounUse::Any},
    NounWord{"team", NounUse::Any}, NounWord{"group", NounUse::Any}, NounWord{"role", NounUse::Any},
    NounWord{"org", NounUse::Any}, NounWord{"organization", NounUse::Any}, NounWord{"account", NounUse::Any},
    NounWord{"profile", NounUse::Any}, NounWord{"permission", NounUse::Any}, NounWord{"secret", NounUse::Any},
    NounWord{"token", NounUse::Any}, NounWord{"key", NounUse::Any},
    // Trackers, documents and conversations.
    NounWord{"ticket", NounUse::Any}, NounWord{"board", NounUse::Any}, NounWord{"sprint", NounUse::Any},
    NounWord{"epic", NounUse::Any}, NounWord{"cycle", NounUse::Any}, NounWord{"milestone", NounUse::Any},
    NounWord{"version", NounUse::Any}, NounWord{"worklog", NounUse::Any}, NounWord{"changelog", NounUse::Any},
    NounWord{"attachment", NounUse::Any}, NounWord{"task", NounUse::Any}, NounWord{"note", NounUse::AlsoVerb},
    NounWord{"page", NounUse::Any}, NounWord{"block", NounUse::Any}, NounWord{"space", NounUse::Any},
    NounWord{"site", NounUse::Any}, NounWord{"doc", NounUse::Any}, NounWord{"docs", NounUse::Any},
    NounWord{"document", NounUse::Any}, NounWord{"documentation", NounUse::Any}, NounWord{"wiki", NounUse::Any},
    NounWord{"article", NounUse::Any}, NounWord{"template", NounUse::Any}, NounWord{"drive", NounUse::Any},
    NounWord{"sheet", NounUse::Any}, NounWord{"spreadsheet", NounUse::Any}, NounWord{"calendar", NounUse::Any},
    NounWord{"meeting", NounUse::Any}, NounWord{"contact", NounUse::AlsoVerb}, NounWord{"channel", NounUse::Any},
    NounWord{"thread", NounUse::Any}, NounWord{"conversation", NounUse::Any}, NounWord{"chat", NounUse::Any},
    NounWord{"message", NounUse::AlsoVerb}, NounWord{"email", NounUse::AlsoVerb}, NounWord{"mail", NounUse::AlsoVerb},
    NounWord{"inbox", NounUse::Any}, NounWord{"address", NounUse::AlsoVerb}, NounWord{"company", NounUse::Any},
    NounWord{"customer", NounUse::Any}, NounWord{"product", NounUse::Any}, NounWord{"payment", NounUse::Any},
    NounWord{"subscription", NounUse::Any}, NounWord{"invoice", NounUse::AlsoVerb},
    NounWord{"transaction", NounUse::Any},
    // Running systems and what watches them.
    NounWord{"pod", NounUse::Any}, NounWord{"node", NounUse::Any}, NounWord{"namespace", NounUse::Any},
    NounWord{"resource", NounUse::Any}, NounWord{"deployment", NounUse::Any}, NounWord{"service", NounUse::Any},
    NounWord{"container", NounUse::Any}, NounWord{"cluster", NounUse::Any}, NounWord{"volume", NounUse::Any},
    NounWord{"config", NounUse::Any}, NounWord{"configuration", NounUse::Any}, NounWord{"context", NounUse::Any},
    NounWord{"environment", NounUse::Any}, NounWord{"region", NounUse::Any}, NounWord{"instance", NounUse::Any},
    NounWord{"bucket", NounUse::Any}, NounWord{"object", NounUse::Any}, NounWord{"worker", NounUse::Any},
    NounWord{"function", NounUse::Any}, NounWord{"extension", NounUse::Any}, NounWord{"migration", NounUse::Any},
    NounWord{"advisor", NounUse::Any}, NounWord{"server", NounUse::Any}, NounWord{"tool", NounUse::Any},
    NounWord{"prompt", NounUse::Any}, NounWord{"model", NounUse::Any}, NounWord{"event", NounUse::Any},
    NounWord{"log", NounUse::AlsoVerb}, NounWord{"trace", NounUse::Any}, NounWord{"span", NounUse::Any},
    NounWord{"error", NounUse::Any}, NounWord{"incident", NounUse::Any}, NounWord{"dashboard", NounUse::Any},
    NounWord{"panel", NounUse::Any}, NounWord{"chart", NounUse::Any}, NounWord{"metric", NounUse::Any},
    NounWord{"insight", NounUse::Any}, NounWord{"feature", NounUse::Any}, NounWord{"flag", NounUse::AlsoVerb},
    NounWord{"experiment", NounUse::Any}, NounWord{"session", NounUse::Any}, NounWord{"cost", NounUse::Any},
    NounWord{"usage", NounUse::Any}, NounWord{"index", NounUse::AlsoVerb}, NounWord{"cache", NounUse::AlsoVerb},
    NounWord{"queue", NounUse::AlsoVerb},
    // Data and the web.
    NounWord{"data", NounUse::Any}, NounWord{"source", NounUse::Any}, NounWord{"datasource", NounUse::Any},
    NounWord{"dataset", NounUse::Any}, NounWord{"database", NounUse::Any}, NounWord{"db", NounUse::Any},
    NounWord{"sql", NounUse::Any}, NounWord{"schema", NounUse::Any}, NounWord{"table", NounUse::Any},
    NounWord{"column", NounUse::Any}, NounWord{"row", NounUse::Any}, NounWord{"record", NounUse::Any},
    NounWord{"field", NounUse::Any}, NounWord{"property", NounUse::Any}, NounWord{"definition", NounUse::Any},
    NounWord{"collection", NounUse::Any}, NounWord{"item", NounUse::Any}, NounWord{"result", NounUse::Any},
    NounWord{"entity", NounUse::Any}, NounWord{"relation", NounUse::Any}, NounWord{"observation", NounUse::Any},
    NounWord{"graph", NounUse::Any}, NounWord{"memory", NounUse::Any}, NounWord{"web", NounUse::Any},
    NounWord{"news", NounUse::Any}, NounWord{"image", NounUse::Any}, NounWord{"video", NounUse::Any},
    NounWord{"api", NounUse::Any}, NounWord{"endpoint", NounUse::Any}, NounWord{"network", NounUse::Any},
    NounWord{"browser", NounUse::Any}, NounWord{"console", NounUse::Any}, NounWord{"tab", NounUse::Any},
    NounWord{"element", NounUse::Any},
    NounWord{"component", NounUse::Any}, NounWord{"design", NounUse::Any}, NounWord{"variable", NounUse::Any},
    // What a thing is found by.
    NounWord{"id", NounUse::Any}, NounWord{"uid", NounUse::Any}, NounWord{"uuid", NounUse::Any},
    NounWord{"name", NounUse::Any}, NounWord{"username", NounUse::Any}, NounWord{"url", NounUse::Any},
    NounWord{"uri", NounUse::Any}, NounWord{"number", NounUse::Any}, NounWord{"date", NounUse::Any},
    NounWord{"time", NounUse::Any}, NounWord{"title", NounUse::Any}, NounWord{"slug", NounUse::Any},
    NounWord{"keyword", NounUse::Any}, NounWord{"type", NounUse::Any}, NounWord{"status", NounUse::Any},
    // Words that qualify a noun and are no verb.
    NounWord{"public", NounUse::Any}, NounWord{"private", NounUse::Any}, NounWord{"local", NounUse::Any},
    NounWord{"global", NounUse::Any}, NounWord{"latest", NounUse::Any}, NounWord{"current", NounUse::Any},
    NounWord{"all", NounUse::Any}, NounWord{"sub", NounUse::Any}, NounWord{"batch", NounUse::Any},
    NounWord{"bulk", NounUse::Any}, NounWord{"deep", NounUse::Any}, NounWord{"simple", NounUse::Any},
    NounWord{"complex", NounUse::Any},
};

// The products users install servers for, named in their tools' names
// ("jira_get_issue", "kubectl_get", "web_search_exa").
constexpr auto kProducts = std::to_array<std::string_view>({
    "github", "gitlab", "bitbucket", "git", "jira", "confluence", "atlassian", "kubectl", "kubernetes", "k8s", "helm",
    "docker", "terraform", "aws", "gcp", "azure", "cloudflare", "d1", "kv", "r2", "hyperdrive", "vercel", "netlify",
    "slack", "discord", "notion", "linear", "asana", "trello", "clickup", "sentry", "datadog", "grafana",
    "prometheus", "loki", "posthog", "mixpanel", "pagerduty", "brave", "exa", "tavily", "perplexity", "firecrawl",
    "linkedin", "context7", "npm", "google", "gmail", "gdrive", "youtube", "figma", "stripe", "shopify", "hubspot",
    "salesforce", "zendesk", "intercom", "airtable", "supabase", "firebase", "postgres", "postgresql", "pg", "mysql",
    "sqlite", "mongo", "mongodb", "redis", "elasticsearch", "snowflake", "bigquery", "clickhouse", "playwright",
    "puppeteer", "chrome", "devtools",
});

// ASCII only: what a letter is never depends on the process's locale.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_lower_or_digit(char c) { return is_lower(c) || (c >= '0' && c <= '9'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The verb in its forms: "post", "posts", "posting", "posted", "shared",
// "sharing", "replies", and each done again ("repost", "rerun").
bool verb_form(std::string_view word, std::string_view verb) {
  auto plain = [verb](std::string_view w) {
    if (w == verb) return true;
    if (w.starts_with(verb)) {
      const std::string_view ending = w.substr(verb.size());
      if (ending == "s" || ending == "es" || ending == "ing" || ending == "ed" || ending == "d") return true;
      // "run" makes "running", "drop" "dropped".
      if (ending.size() >= 3 && ending[0] == verb.back() && (ending.substr(1) == "ing" || ending.substr(1) == "ed"))
        return true;
    }
    // "share" makes "sharing", "apply" "applies" and "applied".
    const std::string_view stem = verb.substr(0, verb.size() - 1);
    if ((verb.ends_with('e') || verb.ends_with('y')) && w.starts_with(stem)) {
      const std::string_view ending = w.substr(stem.size());
      return verb.ends_with('e') ? ending == "ing" : (ending == "ies" || ending == "ied");
    }
    return false;
  };
  return plain(word) || (word.starts_with("re") && plain(word.substr(2)));
}

bool matches(const NameWord& entry, std::string_view word) {
  switch (entry.match) {
    case Match::Word: return word == entry.word;
    case Match::Forms: return verb_form(word, entry.word);
    case Match::Glued: return word.starts_with(entry.word) || word.ends_with(entry.word);
    case Match::Anywhere: return word.find(entry.word) != std::string_view::npos;
    case Match::ToolName: return false;
  }
  return false;
}

// What one word means as a verb: a whole-word match decides ("recall" is
// no call done again); among the others a change or a send outweighs a
// read.
std::optional<Meaning> verb_meaning(std::string_view word) {
  std::optional<Meaning> found;
  for (const NameWord& entry : kNameWords) {
    if (entry.match == Match::ToolName || entry.word != word) continue;
    return entry.meaning;
  }
  for (const NameWord& entry : kNameWords) {
    if (!matches(entry, word)) continue;
    if (!found || *found == Meaning::Reads || *found == Meaning::Joins) found = entry.meaning;
  }
  return found;
}

bool anywhere_change(std::string_view word) {
  return std::any_of(kNameWords.begin(), kNameWords.end(), [&](const NameWord& entry) {
    return entry.match == Match::Anywhere && entry.meaning != Meaning::Reads && matches(entry, word);
  });
}

// Tools of the servers users install first whose names alone do not tell
// whether they read, and whose arguments do: the git server's "git_branch"
// lists branches given these, and a server that also makes one is given
// the name of the branch to make.
struct ReadByItsArguments {
  std::string_view tool;
  std::initializer_list<std::string_view> arguments;
};

const ReadByItsArguments kReadsByArguments[] = {
    {"git_branch", {"repo_path", "branch_type", "contains", "not_contains"}},
};

bool is_known_read(std::string_view tool, const tivra_base::Json& input) {
  if (std::any_of(kNameWords.begin(), kNameWords.end(), [&](const NameWord& entry) {
        return entry.match == Match::ToolName && entry.meaning == Meaning::Reads && entry.word == tool;
      }))
    return true;
  for (const ReadByItsArguments& read : kReadsByArguments) {
    if (read.tool != tool) continue;
    if (!input.is_object()) return input.is_null();
    for (auto it = input.begin(); it != input.end(); ++it) {
      if (it->is_null()) continue;
      if (std::find(read.arguments.begin(), read.arguments.end(), it.key()) == read.arguments.end()) return false;
    }
    return true;
  }
  return false;
}

// The words of a server's name that name its product. Users often install
// a server under its package's name ("mcp-server-kubernetes",
// "@modelcontextprotocol/server-slack", which the agent spells
// "_modelcontextprotocol_server-slack", every character but letters,
// digits, "_" and "-" made "_"): its scope and the words "mcp" and
// "server" name no product.
std::vector<std::string> server_product_words(std::string_view server) {
  if (server.starts_with('@') || server.starts_with('_')) {
    const auto slash = server.find('/');
    const auto cut = slash != std::string_view::npos ? slash : server.find('_', 1);
    server = cut == std::string_view::npos ? std::string_view() : server.substr(cut + 1);
  }
  std::string spelt(server);
  std::replace_if(
      spelt.begin(), spelt.end(), [](char c) { return !is_lower_or_digit(c) && !is_upper(c) && c != '-'; }, '_');
  std::vector<std::string> words = name_words(spelt);
  std::erase_if(words, [](const std::string& w) { return w == "mcp" || w == "server"; });
  return words;
}

// The ways the tool's own name can be read past the words that repeat its
// server's name ("slack_read_thread" on "slack", "search_console_list_sites"
// on "search-console"): those are the tool's prefix, not a verb. A word of
// the server's the table does not know is always prefix; one it knows as a
// read may be the prefix or the verb ("fetch_page" on "fetch"), so each
// reading counts; a verb of a change or a send is never prefix, nor is the
// name's last word.
std::vector<std::span<const std::string>> own_name_readings(const std::vector<std::string>& words,
                                                            const std::vector<std::string>& server_words) {
  std::size_t prefix = 0;
  while (prefix + 1 < words.size() &&
         std::find(server_words.begin(), server_words.end(), words[prefix]) != server_words.end()) {
    const std::optional<Meaning> meaning = verb_meaning(words[prefix]);
    if (meaning && *meaning != Meaning::Reads) break;
    ++prefix;
  }
  const std::span<const std::string> all(words);
  std::vector<std::span<const std::string>> readings{all.subspan(prefix)};
  for (std::size_t k = 0; k < prefix; ++k) {
    if (verb_meaning(words[k])) readings.push_back(all.subspan(k));
  }
  return readings;
}

// The plural of a noun: "pods", "branches", "repositories".
bool plural_of(std::string_view word, std::string_view noun) {
  if (!word.starts_with(noun)) {
    return noun.ends_with('y') && word.size() == noun.size() + 2 && word.starts_with(noun.substr(0, noun.size() - 1)) &&
           word.ends_with("ies");
  }
  const std::string_view ending = word.substr(noun.size());
  return ending == "s" || ending == "es";
}

// Where a word stands, for whether a noun's singular may stand there.
struct NounPlace {
  bool after_noun = false;   // another noun, or a word that ties one ("by", "in"), stands before it
  bool before_word = false;  // another word of its phrase follows it
};

// Whether a word is known as something a verb acts on: a noun of the
// table, a product users install, or a word of the server's own name.
// A noun that is also a change's verb counts in the singular only after
// another noun or a word that ties one ("by", "in"); one that is a verb of
// the table's too only before a word it qualifies.
bool known_noun(std::string_view word, NounPlace place, const std::vector<std::string>& server_words) {
  if (std::find(server_words.begin(), server_words.end(), word) != server_words.end()) return true;
  if (std::find(kProducts.begin(), kProducts.end(), word) != kProducts.end()) return true;
  return std::any_of(kNouns.begin(), kNouns.end(), [&](const NounWord& noun) {
    if (plural_of(word, noun.word)) return true;
    if (word != noun.word) return false;
    switch (noun.use) {
      case NounUse::Any: return true;
      case NounUse::AlsoVerb: return place.after_noun;
      case NounUse::VerbToo: return place.before_word;
    }
    return false;
  });
}

// A verb's past participle standing before what it qualifies
// ("list_shared_drives", "list_starred_repositories"): no verb of its own.
bool qualifies_as_participle(std::string_view word, NounPlace place) {
  return place.before_word && word.size() > 3 && word.ends_with("ed");
}

// Whether a word of a tool that runs what it is given is the verb that runs it.
bool runs_given(std::string_view word) {
  return verb_form(word, "execute") || verb_form(word, "exec") || verb_form(word, "run");
}

// Where each word stands decides what it may be. A phrase's verb is its
// first word the table knows as one, and must read. Before it stand only
// known nouns: any other word may be a verb the table is missing
// ("frobnicate_search_index", "warm_search_cache"), and a noun that is
// also a change's verb counts only as a compound's head ("pull_request_read",
// not "log_search_query"). After it stand its objects, whatever they are
// ("get_workflow_run"). A joining word stands between words known too:
// "and", "or" and "then" join the phrase's verb to a phrase that needs a
// read of its own ("list_and_get_tables", not "list_and_frobnicate_tables"),
// or join nouns that are no verb of a change ("search_public_and_private",
// not "fetch_nuke_and_list" nor "get_issue_and_close_it"); "by", "in",
// "for" … tie a known noun to the verb or a noun before them
// ("pods_list_in_namespace", "get_release_by_tag"). With `runs`, a verb
// that runs what the tool is given counts as a read.
bool phrases_read(std::span<const std::string> words, const std::vector<std::string>& server_words, bool runs) {
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return anywhere_change(w); })) return false;
  // What the word before was: the phrase's verb, a known noun that is no
  // verb of a change (or a read), another word after the verb, or a joining word.
  enum class Last : std::uint8_t { Nothing, Verb, Noun, Object, Join, Relation };
  Last last = Last::Nothing;
  bool verb_seen = false;  // the current phrase has its read
  bool verb_owed = false;  // verbs were joined: the phrase opened needs a read
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    const std::optional<Meaning> meaning = verb_meaning(w);
    const bool reads = meaning == Meaning::Reads || (runs && meaning && runs_given(w));
    std::optional<Meaning> next_meaning;
    if (k + 1 < words.size()) next_meaning = verb_meaning(words[k + 1]);
    const bool before_word =
        k + 1 < words.size() && next_meaning != Meaning::Joins && next_meaning != Meaning::Relates;
    const auto place = [&](bool after_noun) { return NounPlace{after_noun, before_word}; };
    if (meaning == Meaning::Joins || meaning == Meaning::Relates) {
      const bool object_before = *meaning == Meaning::Relates && last == Last::Object;
      if (last != Last::Verb && last != Last::Noun && !object_before) return false;
      if (*meaning == Meaning::Joins && last == Last::Verb) {
        verb_seen = false;
        verb_owed = true;
      }
      last = *meaning == Meaning::Joins ? Last::Join : Last::Relation;
      continue;
    }
    if (last == Last::Join) {
      if (!reads && (meaning || !known_noun(w, place(false), server_words))) return false;
    } else if (last == Last::Relation) {
      if (!reads && !known_noun(w, place(true), server_words)) return false;
      last = Last::Noun;
      continue;
    } else if (!verb_seen) {
      if (!meaning && !known_noun(w, place(last == Last::Noun), server_words)) return false;
    } else {
      // After the verb stand its objects. A verb of the table's changes
      // stands there only as a noun it also is, or as a participle before
      // what it qualifies: otherwise it is a second verb ("fetch_flush",
      // "query_drop").
      const bool verb_of_its_own = meaning && !reads && !known_noun(w, place(true), server_words) &&
                                   !qualifies_as_participle(w, place(true));
      if (verb_of_its_own) return false;
      const bool noun = reads || known_noun(w, place(last == Last::Noun), server_words);
      last = noun ? Last::Noun : Last::Object;
      continue;
    }
    if (meaning) {
      if (!reads) return false;
      verb_seen = true;
      verb_owed = false;
      last = Last::Verb;
    } else {
      last = Last::Noun;
    }
  }
  return verb_seen && !verb_owed && last != Last::Join && last != Last::Relation;
}

bool reads_by_its_words(std::span<const std::string> words, const std::vector<std::string>& server_words) {
  return phrases_read(words, server_words, false);
}

// A name whose verbs only read or run what the tool is given ("query",
// "execute_sql", "read_query", "d1_database_query"): the SQL it is given
// says what it does. Any other verb keeps its meaning ("delete_by_query",
// "write_query"), words stand as in any name ("warm_query" may hide a
// verb), and a name with no verb at all may hide one ("migrate_sql"),
// unless it is "sql" and nothing else.
bool runs_what_it_is_given(std::span<const std::string> words, const std::vector<std::string>& server_words) {
  if (words.size() == 1 && words.front() == "sql") return true;
  const bool only_reads_or_runs = std::all_of(words.begin(), words.end(), [](const std::string& w) {
    const std::optional<Meaning> meaning = verb_meaning(w);
    return !meaning || *meaning == Meaning::Joins || *meaning == Meaning::Relates || *meaning == Meaning::Reads ||
           runs_given(w);
  });
  return only_reads_or_runs && phrases_read(words, server_words, true);
}

bool any_word_means(const std::vector<std::string>& words, Meaning meaning) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::any_of(kNameWords.begin(), kNameWords.end(), [&](const NameWord& entry) {
      return entry.meaning == meaning && entry.match != Match::ToolName && matches(entry, w);
    });
  });
}

bool any_word_starts(const std::vector<std::string>& words, std::string_view start) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(start); });
}

// The kind of a name that is no read, from all its words.
OutsideToolKind kind_of_change(const std::vector<std::string>& words) {
  const bool schedules_a_message =
      any_word_means(words, Meaning::Schedules) &&
      (any_word_starts(words, "message") || any_word_starts(words, "email") ||
       std::any_of(words.begin(), words.end(), [](const std::string& w) { return verb_form(w, "post"); }));
  if (any_word_means(words, Meaning::Sends) || schedules_a_message) return OutsideToolKind::SendsToOthers;
  if (any_word_means(words, Meaning::Drafts)) return OutsideToolKind::Draft;
  return OutsideToolKind::SideEffect;
}

int weight(OutsideToolKind kind) {
  switch (kind) {
    case OutsideToolKind::Read: return 0;
    case OutsideToolKind::Draft: return 1;
    case OutsideToolKind::SideEffect: return 2;
    case OutsideToolKind::SendsToOthers: return 3;
  }
  return 3;
}

// Whether a query may read a file by this name as a plain read: a name
// relative to the folder the call runs in, with no glob and no address
// ("s3://…", "https://…"), inside that folder in every form, its links
// followed, counted from the call's folder and from each folder the tool's
// server may count it from (where the agent started it, which the agent
// moving to another folder does not move): the server follows the links
// it finds there. A file outside the workspace, a secret among them, is
// never read unasked.
bool file_stays_in_folder(std::string_view name, std::string_view call_folder,
                          std::span<const std::string> tool_server_folders) {
  if (call_folder.empty() || name.empty() || name.front() == '/' || name.front() == '~') return false;
  if (name.find_first_of(":*?[{$") != std::string_view::npos) return false;
  const std::vector<std::string> inside{std::string(call_folder)};
  if (!call_paths::all_forms_within(name, call_folder, inside)) return false;
  return std::all_of(tool_server_folders.begin(), tool_server_folders.end(), [&](const std::string& from) {
    return from.empty() || call_paths::all_forms_within(name, from, inside);
  });
}

OutsideToolKind kind_of_tool(std::string_view server, std::string_view tool, const tivra_base::Json& input,
                             std::string_view call_folder, std::span<const std::string> tool_server_folders) {
  if (is_known_read(tool, input)) return OutsideToolKind::Read;
  const std::vector<std::string> words = name_words(tool);
  const std::vector<std::string> server_words = server_product_words(server);
  const auto readings = own_name_readings(words, server_words);
  const auto every_reading = [&](auto&& reads) {
    return std::all_of(readings.begin(), readings.end(),
                       [&](std::span<const std::string> reading) { return reads(reading, server_words); });
  };
  if (const auto sql = sql_inputs(tool, input)) {
    // The tool's server counts a name from the folder it runs in, which a
    // folder the call names for itself ("cwd") does not move: checked
    // there, a name would be followed through another folder's links.
    const bool names_own_folder = input.is_object() && input.contains("cwd");
    const sql::FileCheck file_may_be_read = [&](std::string_view name) {
      return !names_own_folder && file_stays_in_folder(name, call_folder, tool_server_folders);
    };
    const bool every_text_reads = std::all_of(sql->begin(), sql->end(), [&](const std::string& text) {
      return sql::only_reads(text, file_may_be_read);
    });
    if (every_reading(runs_what_it_is_given) && every_text_reads) return OutsideToolKind::Read;
    return kind_of_change(words);
  }
  return every_reading(reads_by_its_words) ? OutsideToolKind::Read : kind_of_change(words);
}

bool has_word(const std::vector<std::string>& words, std::string_view wanted) {
  return std::find(words.begin(), words.end(), wanted) != words.end();
}

// Whether an argument's name says it holds SQL: its last word is one of
// these ("sql", "raw_sql", "query", "sql_query", "statements").
bool names_sql(std::string_view key) {
  const std::vector<std::string> words = name_words(key);
  if (words.empty()) return false;
  const std::string& last = words.back();
  return last == "sql" || last == "query" || last == "queries" || last == "statement" || last == "statements";
}

// Whether an argument named `word` alone, in any case or spelling of its
// words ("sql", "SQL", "Query"), is given.
bool given_argument(const tivra_base::Json& input, std::string_view word) {
  for (auto it = input.begin(); it != input.end(); ++it) {
    if (it->is_null()) continue;
    const std::vector<std::string> words = name_words(it.key());
    if (words.size() == 1 && words.front() == word) return true;
  }
  return false;
}

// Whether a value given in a form the reading does not know holds an
// argument named as SQL anywhere in it.
bool holds_sql_argument(const tivra_base::Json& value, int depth) {
  if (depth > 32) return true;
  if (value.is_array()) {
    return std::any_of(value.begin(), value.end(), [&](const tivra_base::Json& v) { return holds_sql_argument(v, depth + 1); });
  }
  if (!value.is_object()) return false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (names_sql(it.key()) || holds_sql_argument(*it, depth + 1)) return true;
  }
  return false;
}

// A query given as an object of named fields, none of them SQL: what a
// tool asks of a service in its own terms (a metrics query's view, filters
// and limit), not SQL text.
bool structured_query(const tivra_base::Json& value) { return value.is_object() && !holds_sql_argument(value, 0); }

}  // namespace

std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> out;
  std::string word;
  auto finish = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == '-') {
      finish();
      continue;
    }
    // "sendMessage" and "HTTPRequest": a capital after a small letter or a
    // digit, or the last capital of a run that a small letter follows.
    const bool run_ends = i > 0 && is_upper(name[i - 1]) && i + 1 < name.size() && is_lower(name[i + 1]);
    if (is_upper(c) && i > 0 && (is_lower_or_digit(name[i - 1]) || run_ends)) finish();
    word.push_back(is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  finish();
  return out;
}

std::optional<std::vector<std::string>> sql_inputs(std::string_view tool_name, const tivra_base::Json& input) {
  const bool object = input.is_object();
  const std::vector<std::string> words = name_words(tool_name);
  // A tool named for SQL, or named "query" and nothing else, runs what it
  // is given; so does one given "sql", and one whose name says "query"
  // given a query or a statement.
  const bool runs_sql = has_word(words, "sql") || (words.size() == 1 && words.front() == "query");
  // Every argument that holds SQL is run: each must read. One given in a
  // form the reading does not know (a list, an object) is no read, unless
  // the tool runs no SQL by its name and the object is a query of the
  // service's own fields.
  // A text argument of another name holds SQL when the SQL reader reads
  // statements in it ("q", "input", "text", "sql_query"): a tool that runs
  // SQL may run any of them.
  std::vector<std::string> texts;
  if (object) {
    for (auto it = input.begin(); it != input.end(); ++it) {
      if (it->is_null()) continue;
      if (names_sql(it.key())) {
        if (!runs_sql && structured_query(*it)) continue;
        texts.push_back(it->is_string() ? it->get<std::string>() : std::string());
      } else if (it->is_string() && sql::holds_statements(it->get_ref<const std::string&>())) {
        texts.push_back(it->get<std::string>());
      }
    }
  }
  const bool given_sql = object && !texts.empty() && (given_argument(input, "sql") || has_word(words, "query"));
  if (!runs_sql && !given_sql) return std::nullopt;
  if (texts.empty()) texts.emplace_back();
  return texts;
}

OutsideToolKind outside_tool_kind(std::string_view tool_name, const tivra_base::Json& input,
                                  std::string_view call_folder, std::span<const std::string> tool_server_folders) {
  std::string_view rest = tool_name.substr(std::min<std::size_t>(5, tool_name.size()));
  // "<server>__<tool>": a server's name may hold "__" too, and so may a
  // tool's, so the name is judged split at the first and at the last, and
  // the weightier reading counts.
  const auto first = rest.find("__");
  if (first == std::string_view::npos) return kind_of_tool({}, rest, input, call_folder, tool_server_folders);
  const auto last = rest.rfind("__");
  const OutsideToolKind a =
      kind_of_tool(rest.substr(0, first), rest.substr(first + 2), input, call_folder, tool_server_folders);
  const OutsideToolKind b =
      kind_of_tool(rest.substr(0, last), rest.substr(last + 2), input, call_folder, tool_server_folders);
  return weight(a) >= weight(b) ? a : b;
}

}  // namespace tivra_classifier::classifier::outside_tools
