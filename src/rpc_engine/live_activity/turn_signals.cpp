#include "rpc_engine/live_activity/turn_signals.hpp"

#include <vector>

#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::live_activity {

namespace {

using Json = tivra_base::Json;
constexpr std::size_t kWindow = 65536;

bool is_true(const Json& j, const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); }

std::string non_empty_text(const Json& j, const char* key) {
  if (j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return {};
}

// The prompt id of a real user prompt line, empty for anything else.
std::string prompt_id_of(const Json& line) {
  if (is_true(line, "isSidechain") || is_true(line, "isMeta")) return {};
  std::string text;
  if (line.contains("message") && line["message"].is_object() && line["message"].contains("content")) {
    const Json& content = line["message"]["content"];
    if (content.is_array()) {
      for (const auto& el : content)
        if (el.is_object() && el.contains("type") && el["type"] == "tool_result") return {};
      for (const auto& el : content)
        if (el.is_object() && el.contains("type") && el["type"] == "text") {
          text = el.contains("text") && el["text"].is_string() ? el["text"].get<std::string>() : "";
          break;
        }
    } else if (content.is_string()) {
      text = content.get<std::string>();
    }
  }
  std::string_view trimmed = tivra_base::utf8::trim(text);
  if (trimmed.size() < 3 || trimmed.front() == '<') return {};
  if (line.contains("uuid") && line["uuid"].is_string()) return line["uuid"].get<std::string>();
  return non_empty_text(line, "promptId");
}

}  // namespace

TurnSignals latest_turn_signals(const std::filesystem::path& transcript) {
  TurnSignals out;
  const auto bytes = tivra_base::read_file_tail(transcript, kWindow);
  if (!bytes) return out;
  const std::string text = tivra_base::utf8::lossy_decode(*bytes);

  std::size_t end = text.size();
  while (!text.empty()) {
    std::size_t nl = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = tivra_base::utf8::trim(line);
    if (!line.empty()) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.is_object() && j.contains("type") && j["type"].is_string()) {
        const std::string& type = j["type"].get_ref<const std::string&>();
        if (type == "assistant" && out.assistant_uuid.empty() && !is_true(j, "isSidechain"))
          out.assistant_uuid = non_empty_text(j, "uuid");
        else if (type == "user" && out.prompt_id.empty())
          out.prompt_id = prompt_id_of(j);
      }
    }
    if (!out.prompt_id.empty() && !out.assistant_uuid.empty()) break;
    if (nl == std::string::npos) break;
    end = nl;
  }
  return out;
}

}  // namespace rpc_engine::live_activity
