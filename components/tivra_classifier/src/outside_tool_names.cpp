#include "outside_tool_names.hpp"

#include <algorithm>
#include <array>

namespace tivra_classifier::classifier::outside_tools {

namespace {

// ASCII only: what a letter is never depends on the process's locale.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_lower_or_digit(char c) { return is_lower(c) || (c >= '0' && c <= '9'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Verbs whose tool changes something, found anywhere in a word ("posted",
// "sendmessage", "bulkdeleteitems"): no name holding one is a read.
// "restore" puts older data back over what is there now.
constexpr std::array<std::string_view, 16> kChangingVerbs{
    "remember", "forget", "send", "post", "create", "update",  "delete",  "write",
    "modify",   "draft",  "schedule", "add", "remove", "publish", "generate", "restore"};
// Verbs that act as surely (a reply, a share, a run, an execution, a
// revert, a rollback, a reset), but whose letters also make words of a
// read ("a shared drive", "runtime", "runners", "an execution", "a
// workflow's runs"): counted as the verb itself, alone or done again
// ("rerun").
constexpr std::array<std::string_view, 8> kActingVerbs{"reply",  "share",    "run",  "exec",
                                                       "execute", "revert", "rollback", "reset"};
// Words of a read, each counted only as a whole word.
constexpr std::array<std::string_view, 13> kReadWords{"search", "recall", "list",  "read",   "get",
                                                      "recent", "fetch",  "ask",   "research", "reason",
                                                      "query",  "lookup", "snapshot"};
constexpr std::array<std::string_view, 1> kDraft{"draft"};
constexpr std::array<std::string_view, 1> kSchedule{"schedule"};
constexpr std::array<std::string_view, 1> kPost{"post"};
// Verbs that put something where others see it, however glued.
constexpr std::array<std::string_view, 4> kSendingVerbs{"send", "publish", "broadcast", "reply"};
// Verbs that also begin common nouns ("postgres", "sharepoint"): counted
// only as the verb itself.
constexpr std::array<std::string_view, 2> kPlainSendingVerbs{"post", "share"};

bool inside(std::string_view word, std::string_view verb) { return word.find(verb) != std::string_view::npos; }

// The verb as a word, alone or glued at either end of one ("posted",
// "sendmessage", "resend").
bool glued(std::string_view word, std::string_view verb) { return word.starts_with(verb) || word.ends_with(verb); }

bool the_verb(std::string_view word, std::string_view verb) {
  return word == verb || (word.starts_with("re") && word.substr(2) == verb);
}

// The verb in its present forms: "post", "posts", "posting", "repost".
bool present_form(std::string_view word, std::string_view verb) {
  auto plain = [verb](std::string_view w) {
    if (w.starts_with(verb)) {
      const std::string_view ending = w.substr(verb.size());
      return ending.empty() || ending == "s" || ending == "es" || ending == "ing";
    }
    // "share" makes "sharing".
    return verb.ends_with('e') && w.size() == verb.size() + 2 && w.starts_with(verb.substr(0, verb.size() - 1)) &&
           w.ends_with("ing");
  };
  return plain(word) || (word.starts_with("re") && plain(word.substr(2)));
}

template <std::size_t N>
bool any_word(const std::vector<std::string>& words, const std::array<std::string_view, N>& verbs,
              bool (*match)(std::string_view, std::string_view)) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::any_of(verbs.begin(), verbs.end(), [&](std::string_view v) { return match(w, v); });
  });
}

bool whole(std::string_view word, std::string_view wanted) { return word == wanted; }

bool any_word_starts(const std::vector<std::string>& words, std::string_view start) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(start); });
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

OutsideToolKind outside_tool_kind(std::string_view tool_name) {
  const std::vector<std::string> words = name_words(tool_name.substr(std::min<std::size_t>(5, tool_name.size())));
  const bool changes = any_word(words, kChangingVerbs, inside) || any_word(words, kActingVerbs, the_verb);
  if (!changes && any_word(words, kReadWords, whole)) return OutsideToolKind::Read;
  if (any_word(words, kDraft, glued)) return OutsideToolKind::Draft;
  const bool schedules_a_message =
      any_word(words, kSchedule, glued) &&
      (any_word_starts(words, "message") || any_word_starts(words, "email") || any_word(words, kPost, present_form));
  if (any_word(words, kSendingVerbs, glued) || any_word(words, kPlainSendingVerbs, present_form) || schedules_a_message)
    return OutsideToolKind::SendsToOthers;
  return OutsideToolKind::SideEffect;
}

}  // namespace tivra_classifier::classifier::outside_tools
