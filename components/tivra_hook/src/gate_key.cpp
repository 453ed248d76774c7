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

std::string render_value(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return value.get<std::string>();
  return tivra_base::dump_compact(value);
}

std::string counted(const std::string& text) {
  return std::to_string(tivra_base::utf8::char_count(text)) + ":" + text;
}

std::string field_part(const Json* input, const char* key) {
  if (!input || !input->is_object()) return counted({});
  auto it = input->find(key);
  return counted(it == input->end() ? std::string{} : render_value(*it));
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

// Every argument not among `named`, by name in a fixed order: each one
// changes what the call does, so an approval of the call without it (or
// with another value) is no approval of this one. Names and values are
// counted and values written as JSON ("true" is not the text "True"), so
// no two sets of arguments, and no argument and the text before it, give
// one key. One pass over the arguments, however many there are: each is
// rendered from where it stands, never looked up again by its name.
std::string unnamed_arguments(const Json* input, const std::vector<std::string_view>& named) {
  std::string out;
  if (!input || !input->is_object()) return out;
  std::vector<std::pair<std::string_view, const Json*>> others;
  for (auto it = input->begin(); it != input->end(); ++it) {
    const bool known = std::find(named.begin(), named.end(), it.key()) != named.end();
    if (!known && !it->is_null()) others.emplace_back(it.key(), &*it);
  }
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : others) {
    out += "|" + counted(std::string(name)) + "=" + counted(tivra_base::dump_compact(*value));
  }
  return out;
}

bool holds_bar(const std::string& text) { return text.find('|') != std::string::npos; }

}  // namespace

std::string key_input(const std::string& tool_name, const std::optional<std::string>& command,
                      const std::optional<std::string>& description, const std::string& tier, const Json* tool_input) {
  if (command && !command->empty()) {
    // What the line runs, and any argument that changes how it runs (the
    // agent's sandbox turned off for it, say); its label, time limit and
    // running in the background change nothing of what it does, and its
    // folder is matched on its own beside the key. A line run as it is
    // keeps the key it always had; one with other arguments is keyed in a
    // form of its own, its line counted, so no line's own text can spell
    // another line's arguments ("make deploy|dangerouslyDisableSandbox=…").
    static const std::vector<std::string_view> kShellCallFields(kShellCallUnkeyedFields.begin(),
                                                                kShellCallUnkeyedFields.end());
    const std::string others = unnamed_arguments(tool_input, kShellCallFields);
    if (others.empty()) return "cmd:" + *command;
    return "cmd+:" + counted(*command) + others;
  }
  if (tool_input) {
    if (const auto* fields = file_fields(tool_name)) {
      std::string out = "edit:" + tool_name + "|";
      for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i) out += "|";
        out += field_part(tool_input, (*fields)[i]);
      }
      // Every other argument changes what the edit does (one replacement or
      // all, replacing a cell or inserting or deleting one, its kind).
      out += unnamed_arguments(tool_input, std::vector<std::string_view>(fields->begin(), fields->end()));
      return out;
    }
  }
  // Every other tool: its arguments belong to the key, so approving one
  // call never lets a different call of the same tool through. Where the
  // name, the description or the tier holds a "|", the plain form could
  // be read two ways: those parts are counted, in a form of its own.
  const std::string input_part = tool_input ? "|" + tivra_base::dump_compact(*tool_input) : std::string();
  const std::string said = description.value_or("");
  if (holds_bar(tool_name) || holds_bar(said) || holds_bar(tier)) {
    return "sig+:" + counted(tool_name) + "|" + counted(said) + "|" + counted(tier) + input_part;
  }
  return "sig:" + tool_name + "|" + said + "|" + tier + input_part;
}

std::string gate_key_for_action(const std::string& tool_name, const std::optional<std::string>& command,
                                const std::optional<std::string>& description, const std::string& tier,
                                const Json* tool_input) {
  return "hook:" + tivra_base::sha256_hex(key_input(tool_name, command, description, tier, tool_input)).substr(0, 16);
}

}  // namespace tivra_ride1_hook::gate_key
