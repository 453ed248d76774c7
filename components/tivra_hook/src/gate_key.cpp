#include "tivra_hook/gate_key.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "tivra_base/encoding.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_ride1_hook::gate_key {

namespace {

using tivra_base::Json;

std::string render(const Json* input, const char* key) {
  if (!input || !input->is_object()) return {};
  auto it = input->find(key);
  if (it == input->end() || it->is_null()) return {};
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  if (it->is_string()) return it->get<std::string>();
  return tivra_base::dump_compact(*it);
}

std::string field_part(const Json* input, const char* key) {
  const std::string text = render(input, key);
  return std::to_string(tivra_base::utf8::char_count(text)) + ":" + text;
}

const std::vector<const char*>* file_fields(const std::string& tool) {
  static const std::vector<const char*> edit{"file_path", "old_string", "new_string"};
  static const std::vector<const char*> write{"file_path", "content"};
  static const std::vector<const char*> notebook{"notebook_path", "cell_id", "new_source"};
  if (tool == "Edit") return &edit;
  if (tool == "Write") return &write;
  if (tool == "NotebookEdit") return &notebook;
  return nullptr;
}

}  // namespace

std::string key_input(const std::string& tool_name, const std::optional<std::string>& command,
                      const std::optional<std::string>& description, const std::string& tier, const Json* tool_input) {
  if (command && !command->empty()) return "cmd:" + *command;
  if (tool_input) {
    if (const auto* fields = file_fields(tool_name)) {
      std::string out = "edit:" + tool_name + "|";
      for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i) out += "|";
        out += field_part(tool_input, (*fields)[i]);
      }
      // Every other argument changes what the edit does (one replacement or
      // all, replacing a cell or inserting or deleting one, its kind), so it
      // belongs to the key too, by name in a fixed order; a call without
      // any keeps the key it always had.
      if (tool_input->is_object()) {
        std::vector<std::string> others;
        for (auto it = tool_input->begin(); it != tool_input->end(); ++it) {
          const bool named = std::any_of(fields->begin(), fields->end(),
                                         [&](const char* f) { return it.key() == f; });
          if (!named && !it->is_null()) others.push_back(it.key());
        }
        std::sort(others.begin(), others.end());
        for (const auto& name : others) out += "|" + name + "=" + field_part(tool_input, name.c_str());
      }
      return out;
    }
  }
  // Every other tool: its arguments belong to the key, so approving one
  // call never lets a different call of the same tool through.
  std::string out = "sig:" + tool_name + "|" + description.value_or("") + "|" + tier;
  if (tool_input) out += "|" + tivra_base::dump_compact(*tool_input);
  return out;
}

std::string gate_key_for_action(const std::string& tool_name, const std::optional<std::string>& command,
                                const std::optional<std::string>& description, const std::string& tier,
                                const Json* tool_input) {
  return "hook:" + tivra_base::sha256_hex(key_input(tool_name, command, description, tier, tool_input)).substr(0, 16);
}

}  // namespace tivra_ride1_hook::gate_key
