#include "rpc_engine/live_activity/turn_signals.hpp"

#include <set>
#include <string_view>

#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::live_activity {

namespace {

using Json = tivra_base::Json;
constexpr std::size_t kWindow = 65536;

bool is_true(const Json& j, const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); }

std::string turn_text_member(const Json& j, const char* key) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return {};
}

const Json* message_content(const Json& line) {
  if (!line.contains("message") || !line["message"].is_object()) return nullptr;
  const Json& message = line["message"];
  return message.contains("content") ? &message["content"] : nullptr;
}

// The text the user typed: a string content or the first text element.
std::string user_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (content.is_array())
    for (const auto& el : content)
      if (turn_text_member(el, "type") == "text") return turn_text_member(el, "text");
  return {};
}

bool carries_tool_result(const Json& content) {
  if (!content.is_array()) return false;
  for (const auto& el : content)
    if (turn_text_member(el, "type") == "tool_result") return true;
  return false;
}

// The agent writes this line when the user stops a turn (Esc), also while
// a tool request was waiting.
bool is_interruption(std::string_view text) {
  return tivra_base::utf8::trim(text).starts_with("[Request interrupted by user");
}

// The summary the agent writes as a user line when it compacts the
// conversation (by /compact or on its own in the middle of a turn): nobody
// typed it, so it starts no turn.
bool is_compact_summary(const Json& line, std::string_view text) {
  return is_true(line, "isCompactSummary") || is_true(line, "isVisibleInTranscriptOnly") ||
         text.starts_with("This session is being continued from a previous conversation");
}

// The prompt id of a real user prompt line, empty for anything else.
std::string prompt_id_of(const Json& line) {
  if (is_true(line, "isSidechain") || is_true(line, "isMeta")) return {};
  const Json* content = message_content(line);
  if (!content || carries_tool_result(*content)) return {};
  const std::string text = user_text(*content);
  std::string_view trimmed = tivra_base::utf8::trim(text);
  if (trimmed.size() < 3 || trimmed.front() == '<' || is_interruption(trimmed) || is_compact_summary(line, trimmed))
    return {};
  if (std::string id = turn_text_member(line, "uuid"); !id.empty()) return id;
  return turn_text_member(line, "promptId");
}

// Follows one turn line by line: the tool requests still waiting for
// their result, and whether the last line that counts ended the turn.
struct TurnFollower {
  std::set<std::string> waiting;
  bool ended = false;

  void restart() {
    waiting.clear();
    ended = false;
  }

  void assistant(const Json& line) {
    const Json* content = message_content(line);
    bool requests = false;
    bool says = false;
    if (content && content->is_array()) {
      for (const auto& el : *content) {
        const std::string type = turn_text_member(el, "type");
        if (type == "tool_use") {
          requests = true;
          waiting.insert(turn_text_member(el, "id"));
        } else if (type == "text") {
          says = true;
        }
      }
    } else if (content && content->is_string()) {
      says = true;
    }
    const std::string stop = line.contains("message") ? turn_text_member(line["message"], "stop_reason") : std::string();
    if (requests || stop == "tool_use") {
      ended = false;
    } else if (stop == "end_turn" || stop == "stop_sequence" || stop == "max_tokens" || stop == "refusal") {
      ended = true;
    } else if (says) {
      // Written as the agent streams: a text with no request waiting is
      // its answer; thinking alone is not.
      ended = waiting.empty();
    }
  }

  void user(const Json& line) {
    const Json* content = message_content(line);
    if (!content) return;
    if (carries_tool_result(*content)) {
      for (const auto& el : *content)
        if (turn_text_member(el, "type") == "tool_result") waiting.erase(turn_text_member(el, "tool_use_id"));
      ended = false;
    } else if (is_interruption(user_text(*content))) {
      waiting.clear();
      ended = true;
    }
  }
};

}  // namespace

TurnSignals latest_turn_signals(const std::filesystem::path& transcript) {
  TurnSignals out;
  const auto bytes = tivra_base::read_file_tail(transcript, kWindow);
  if (!bytes) return out;
  const std::string text = tivra_base::utf8::lossy_decode(*bytes);

  // In file order: each real prompt starts the turn over.
  TurnFollower turn;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = tivra_base::utf8::trim(line);
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || is_true(j, "isSidechain")) continue;
    const std::string type = turn_text_member(j, "type");
    if (type == "assistant") {
      turn.assistant(j);
    } else if (type == "user") {
      if (std::string id = prompt_id_of(j); !id.empty()) {
        out.prompt_id = std::move(id);
        turn.restart();
      } else {
        turn.user(j);
      }
    }
  }
  out.turn_ended = turn.ended;
  return out;
}

}  // namespace rpc_engine::live_activity
