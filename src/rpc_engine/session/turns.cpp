// The readable text of one transcript entry.
#include "rpc_engine/session/session.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::session {
namespace {

const Json* content_of(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto message = entry.find("message");
  if (message == entry.end() || !message->is_object()) return nullptr;
  auto content = message->find("content");
  return content == message->end() ? nullptr : &*content;
}

bool is_true(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

bool block_type_is(const Json& block, std::string_view type) {
  if (!block.is_object()) return false;
  auto it = block.find("type");
  return it != block.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

std::optional<std::string> finish(std::string_view text, std::size_t limit) {
  auto trimmed = tivra_base::utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return truncate_chars(trimmed, limit);
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (tivra_base::utf8::char_count(text) <= limit) return std::string(text);
  return std::string(tivra_base::utf8::take_chars(text, limit)) + "\u2026";
}

std::optional<std::string> user_turn_text(const Json& entry) {
  if (!entry.is_object() || is_true(entry, "isSidechain") || is_true(entry, "isMeta")) return std::nullopt;
  const Json* content = content_of(entry);
  if (!content) return std::nullopt;
  std::string text;
  if (content->is_string()) {
    text = content->get<std::string>();
  } else if (content->is_array()) {
    for (const auto& block : *content)
      if (block_type_is(block, "tool_result")) return std::nullopt;
    for (const auto& block : *content) {
      if (!block_type_is(block, "text")) continue;
      auto t = block.find("text");
      if (t != block.end() && t->is_string()) text = t->get<std::string>();
      break;
    }
  } else {
    return std::nullopt;
  }
  return finish(text, kUserTurnChars);
}

std::optional<std::string> assistant_turn_text(const Json& entry) {
  const Json* content = content_of(entry);
  if (!content) return std::nullopt;
  std::string text;
  if (content->is_string()) {
    text = content->get<std::string>();
  } else if (content->is_array()) {
    for (const auto& block : *content) {
      if (!block_type_is(block, "text")) continue;
      auto t = block.find("text");
      if (t == block.end() || !t->is_string()) continue;
      if (!text.empty()) text += '\n';
      text += t->get_ref<const std::string&>();
    }
  } else {
    return std::nullopt;
  }
  return finish(text, kAssistantTurnChars);
}

}  // namespace rpc_engine::session
