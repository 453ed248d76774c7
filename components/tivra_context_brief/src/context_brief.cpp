#include "tivra_context_brief/context_brief.hpp"

#include <array>
#include <filesystem>
#include <vector>

#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/readable_lines.hpp"
#include "tivra_base/secret_text.hpp"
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
  // Secrets first, while the text still has its lines and quotes: a
  // quoted value or a key's body is read whole.
  return std::string(utf8::trim(tivra_scrub::scrub_prose(tivra_base::scrub_secrets(text))));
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
