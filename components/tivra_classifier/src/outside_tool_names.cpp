#include "outside_tool_names.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "sql_statements.hpp"

namespace tivra_classifier::classifier::outside_tools {

namespace {

enum class Meaning : std::uint8_t {
  Reads,      // a verb that only looks
  Changes,    // a verb that changes something
  Sends,      // puts something where others see it
  Drafts,     // makes a draft
  Schedules,  // sends later when what it schedules is a message or a post
  Joins,      // joins two phrases, each with a verb of its own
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
    // The reads of the servers users install first, whose names the words
    // alone would not tell: Notion's reads (its searches sent as POST
    // requests, every name led by "API"), context7's library lookups,
    // Playwright's looks at the page, the git server's reads.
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
    // Brave's searches and the fetch server's page reads, whose leading word
    // is the server's and no verb.
    NameWord{"brave_web_search", Meaning::Reads, Match::ToolName},
    NameWord{"brave_local_search", Meaning::Reads, Match::ToolName},
    NameWord{"fetch_html", Meaning::Reads, Match::ToolName},
    NameWord{"fetch_markdown", Meaning::Reads, Match::ToolName},
    NameWord{"fetch_txt", Meaning::Reads, Match::ToolName},
    NameWord{"fetch_json", Meaning::Reads, Match::ToolName},
    NameWord{"browser_take_screenshot", Meaning::Reads, Match::ToolName},
    NameWord{"browser_snapshot", Meaning::Reads, Match::ToolName},
    NameWord{"resolve-library-id", Meaning::Reads, Match::ToolName},
    NameWord{"query-docs", Meaning::Reads, Match::ToolName},
    NameWord{"git_status", Meaning::Reads, Match::ToolName},
    NameWord{"git_diff", Meaning::Reads, Match::ToolName},
    NameWord{"git_diff_staged", Meaning::Reads, Match::ToolName},
    NameWord{"git_diff_unstaged", Meaning::Reads, Match::ToolName},
    NameWord{"git_log", Meaning::Reads, Match::ToolName},
    NameWord{"git_show", Meaning::Reads, Match::ToolName},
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
};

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

bool is_known_read(std::string_view tool) {
  return std::any_of(kNameWords.begin(), kNameWords.end(), [&](const NameWord& entry) {
    return entry.match == Match::ToolName && entry.meaning == Meaning::Reads && entry.word == tool;
  });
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

// Every phrase's verb is a read and no word holds a change counted
// wherever it stands. A phrase's verb is its first word the table knows:
// the words before it are what it acts on or the product it works in
// ("issue_read", "pods_list", "jira_get_issue", "web_search_exa"), the
// words after it nouns ("get_workflow_run"). A joining word right after a
// verb joins verbs, so the next phrase must bring a read of its own before
// any word the table does not know ("list_and_frobnicate_tables"); after a
// noun it joins nouns ("search_public_and_private"), unless a verb the
// table knows comes next ("get_issue_and_close_it").
bool reads_by_its_words(std::span<const std::string> words) {
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return anywhere_change(w); })) return false;
  bool verb_seen = false;       // the current phrase has its read
  bool last_was_verb = false;   // the word before was that read
  bool after_join = false;      // the word before joined two
  bool verb_owed = false;       // verbs were joined: a read must come before any unknown word
  for (const std::string& w : words) {
    const std::optional<Meaning> meaning = verb_meaning(w);
    if (meaning == Meaning::Joins) {
      if (verb_seen && last_was_verb) {
        verb_seen = false;
        verb_owed = true;
      }
      after_join = true;
      last_was_verb = false;
      continue;
    }
    if (!meaning) {
      if (verb_owed) return false;
      last_was_verb = false;
    } else if (!verb_seen || after_join) {
      if (*meaning != Meaning::Reads) return false;
      verb_seen = true;
      verb_owed = false;
      last_was_verb = true;
    } else {
      last_was_verb = false;
    }
    after_join = false;
  }
  return verb_seen && !verb_owed && !after_join;
}

// A name whose verbs only read or run what the tool is given ("query",
// "execute_sql", "read_query", "d1_database_query"): the SQL it is given
// says what it does. Any other verb keeps its meaning ("delete_by_query",
// "write_query"); words the table does not know are what it acts on, as
// in any name, but a name with no verb at all may hide one ("migrate_sql"),
// unless it is "sql" and nothing else.
bool runs_what_it_is_given(std::span<const std::string> words) {
  bool verb_seen = false;
  const bool only_reads_or_runs = std::all_of(words.begin(), words.end(), [&verb_seen](const std::string& w) {
    if (anywhere_change(w)) return false;
    const std::optional<Meaning> meaning = verb_meaning(w);
    if (!meaning) return true;
    verb_seen = true;
    return *meaning == Meaning::Reads || verb_form(w, "execute") || verb_form(w, "exec") || verb_form(w, "run");
  });
  return only_reads_or_runs && (verb_seen || (words.size() == 1 && words.front() == "sql"));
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

OutsideToolKind kind_of_tool(std::string_view server, std::string_view tool, const tivra_base::Json& input) {
  if (is_known_read(tool)) return OutsideToolKind::Read;
  const std::vector<std::string> words = name_words(tool);
  const auto readings = own_name_readings(words, name_words(server));
  const auto every_reading = [&readings](auto&& reads) { return std::all_of(readings.begin(), readings.end(), reads); };
  if (const auto sql = sql_inputs(tool, input)) {
    const bool every_text_reads =
        std::all_of(sql->begin(), sql->end(), [](const std::string& text) { return sql::only_reads(text); });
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

bool present(const tivra_base::Json& input, const char* key) {
  const auto it = input.find(key);
  return it != input.end() && !it->is_null();
}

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
  const bool given_sql =
      object && (present(input, "sql") ||
                 (has_word(words, "query") && (present(input, "query") || present(input, "statement"))));
  if (!runs_sql && !given_sql) return std::nullopt;
  // Every argument that holds SQL is run: each must read. One given in a
  // form the reading does not know (a list, an object) is no read.
  std::vector<std::string> texts;
  if (object) {
    for (auto it = input.begin(); it != input.end(); ++it) {
      if (it->is_null() || !names_sql(it.key())) continue;
      texts.push_back(it->is_string() ? it->get<std::string>() : std::string());
    }
  }
  if (texts.empty()) texts.emplace_back();
  return texts;
}

OutsideToolKind outside_tool_kind(std::string_view tool_name, const tivra_base::Json& input) {
  std::string_view rest = tool_name.substr(std::min<std::size_t>(5, tool_name.size()));
  // "<server>__<tool>": a server's name may hold "__" too, and so may a
  // tool's, so the name is judged split at the first and at the last, and
  // the weightier reading counts.
  const auto first = rest.find("__");
  if (first == std::string_view::npos) return kind_of_tool({}, rest, input);
  const auto last = rest.rfind("__");
  const OutsideToolKind a = kind_of_tool(rest.substr(0, first), rest.substr(first + 2), input);
  const OutsideToolKind b = kind_of_tool(rest.substr(0, last), rest.substr(last + 2), input);
  return weight(a) >= weight(b) ? a : b;
}

}  // namespace tivra_classifier::classifier::outside_tools
