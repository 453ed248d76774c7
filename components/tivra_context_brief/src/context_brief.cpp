#include "tivra_context_brief/context_brief.hpp"

#include <array>
#include <filesystem>
#include <vector>

#include <unicode/uchar.h>

#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/readable_lines.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_scrub/scrub.hpp"

namespace tivra_context_brief {
namespace {

namespace utf8 = tivra_base::utf8;
using tivra_base::Json;

constexpr std::array<std::string_view, 14> kSkipPrefixes = {
    "<",
    "[T4",
    "[T3",
    "Caveat:",
    "Tool Call Safety Classification",
    "VERDICT:",
    "BLOCKER:",
    "SHOULD-FIX:",
    "CHANGES REQUESTED:",
    "tier=full reason=",
    "tier=mini reason=",
    "permissionDecision",
    "[Reviewed by ",
    "This session is being continued from a previous conversation",
};

std::string join_words(std::string_view text) {
  std::string out;
  for (auto w : tivra_scrub::split_words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string read_tail(std::string_view path) {
  const auto bytes = tivra_base::read_file_tail(std::filesystem::path(path), kTailBytes);
  if (!bytes) return {};
  return *bytes;
}

std::optional<std::string> entry_text(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto msg = entry.find("message");
  if (msg == entry.end() || !msg->is_object()) return std::nullopt;
  auto content = msg->find("content");
  if (content == msg->end()) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = tivra_base::get_string(block, "type");
    if (type == "tool_result") return std::nullopt;
    if (type != "text") continue;
    auto text = tivra_base::get_string(block, "text");
    if (!text) continue;
    if (!first) joined += ' ';
    joined += *text;
    first = false;
  }
  return joined;
}

// Around a credential: everything but letters, digits and "-", "_", "="
// goes, Unicode quotes and brackets too (“ghp_…”, «sk-…»).
bool is_not_cred_char(char32_t cp) {
  return !(u_isalnum(static_cast<UChar32>(cp)) || cp == '-' || cp == '_' || cp == '=');
}

bool ends_with_secret_word(std::string_view key) {
  for (std::string_view w : {"key", "token", "secret", "password", "passwd", "pwd"})
    if (key.ends_with(w)) return true;
  return key == "authorization";
}

bool has_token_prefix(std::string_view core) {
  if (core.starts_with("github_pat_")) return true;
  if (core.size() < 8) return false;
  // OpenAI / Anthropic secret keys; GitHub classic tokens; Slack tokens;
  // AWS access key ids; Google API keys; Google OAuth access tokens.
  for (std::string_view p : {"sk-", "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "xoxb-", "xoxp-", "xoxa-", "xoxr-",
                             "AKIA", "ASIA", "AIza", "ya29."})
    if (core.starts_with(p)) return true;
  return false;
}

bool is_opaque(std::string_view core) {
  if (core.size() < 32) return false;
  bool lower = false, upper = false, digit = false;
  for (unsigned char c : core) {
    if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= '0' && c <= '9') digit = true;
    else if (c != '-' && c != '.' && c != '_' && c != '+' && c != '/') return false;
  }
  return (lower + upper + digit) >= 2;
}

std::string scrub_word(std::string_view word) {
  const std::string_view core = tivra_scrub::strip_ends(word, is_not_cred_char);
  if (auto eq = core.find('='); eq != std::string_view::npos && eq + 1 < core.size()) {
    std::string_view key = core.substr(0, eq);
    std::string lower = utf8::ascii_lower(key);
    if (lower.size() >= 3 && ends_with_secret_word(lower)) return std::string(key) + "=[redacted]";
  }
  if (has_token_prefix(core)) return "[redacted]";
  if (is_opaque(core)) return "[redacted]";
  return std::string(word);
}

}  // namespace

std::string clean_turn_text(std::string_view input) {
  std::string text(input);
  // Image markers: "[Image" through the first following "]".
  for (std::size_t pos = 0;;) {
    auto open = text.find("[Image", pos);
    if (open == std::string::npos) break;
    auto close = text.find(']', open + 6);
    if (close == std::string::npos) break;
    text.erase(open, close - open + 1);
    pos = open;
  }
  // Code fences.
  std::string out;
  for (std::size_t pos = 0;;) {
    auto open = text.find("```", pos);
    if (open == std::string::npos) {
      out.append(text, pos);
      break;
    }
    out.append(text, pos, open - pos);
    out += " (code omitted) ";
    auto close = text.find("```", open + 3);
    if (close == std::string::npos) break;
    pos = close + 3;
  }
  return join_words(out);
}

std::string clamp(std::string_view text) {
  if (utf8::char_count(text) > kMaxFieldChars) text = utf8::take_chars(text, kMaxFieldChars);
  return std::string(utf8::trim(text));
}

std::string scrub_context(std::string_view text) {
  std::string prose = tivra_scrub::scrub_prose(text);
  std::string out;
  std::string prev;
  for (auto word : tivra_scrub::split_words(prose)) {
    if (!out.empty()) out += ' ';
    if (prev == "bearer") out += "[redacted]";
    else out += scrub_word(word);
    prev = utf8::ascii_lower(word);
  }
  return std::string(utf8::trim(out));
}

namespace {

// One transcript line's turn, when it is a user's request or an answer
// worth showing.
void take_brief_line(std::string_view line, std::vector<Turn>& turns) {
  auto parsed = tivra_base::parse_json(line);
  if (!parsed || !parsed->is_object()) return;
  const Json& entry = *parsed;
  auto type = tivra_base::get_string(entry, "type");
  if (type != "user" && type != "assistant") return;
  if (tivra_base::get_bool(entry, "isSidechain") == true) return;
  if (tivra_base::get_bool(entry, "isMeta") == true) return;
  auto raw = entry_text(entry);
  if (!raw) return;
  std::string cleaned = clean_turn_text(*raw);
  if (cleaned.empty()) return;
  bool skip = false;
  for (auto prefix : kSkipPrefixes)
    if (std::string_view(cleaned).starts_with(prefix)) skip = true;
  if (skip) return;
  turns.push_back(Turn{type == "user" ? Turn::Role::User : Turn::Role::Assistant, std::move(cleaned)});
}

}  // namespace

ContextBrief extract_context_brief(std::string_view transcript_path) {
  auto path = utf8::trim(transcript_path);
  if (path.empty()) return {};
  std::string text = read_tail(path);
  std::vector<Turn> turns;
  tivra_base::for_each_readable_line(text, [&](std::string_view line) {
    take_brief_line(line, turns);
    return true;
  });
  if (turns.size() > kMaxTurns) turns.erase(turns.begin(), turns.end() - kMaxTurns);

  std::vector<std::string_view> users;
  for (const auto& t : turns)
    if (t.role == Turn::Role::User) users.push_back(t.text);
  if (users.size() > kMaxGoalTurns) users.erase(users.begin(), users.end() - kMaxGoalTurns);
  // Each request is scrubbed on its own before the join: the " / "
  // separator is itself a path-like word to the scrubber and would
  // otherwise come out as "this file".
  std::string goal;
  for (auto it = users.rbegin(); it != users.rend(); ++it) {
    std::string t = scrub_context(*it);
    if (t.empty()) continue;
    if (!goal.empty()) goal += " / ";
    goal += t;
  }
  std::string why;
  for (auto it = turns.rbegin(); it != turns.rend(); ++it)
    if (it->role == Turn::Role::Assistant) {
      why = it->text;
      break;
    }
  return ContextBrief{clamp(goal), clamp(scrub_context(why))};
}

}  // namespace tivra_context_brief
