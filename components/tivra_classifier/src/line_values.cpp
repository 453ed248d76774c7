#include "line_values.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

using ValuesByName = std::map<std::string, std::vector<std::string>, std::less<>>;

bool is_written_index_unknown(const Command& cmd, std::size_t k) {
  return std::find(cmd.unknown.begin(), cmd.unknown.end(), k) != cmd.unknown.end();
}

void add_value(ValuesByName& values, std::string_view name, std::string value) {
  auto& list = values[std::string(name)];
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// An assignment word "NAME=value" or "NAME+=value" of the command.
void note_assignment(const Command& cmd, std::size_t k, ValuesByName& values) {
  if (is_written_index_unknown(cmd, k)) return;
  const std::string_view word = cmd.words[k];
  const auto eq = word.find('=');
  std::string_view name = word.substr(0, eq);
  const std::string_view value = word.substr(eq + 1);
  if (!name.ends_with("+")) {
    add_value(values, name, std::string(value));
    return;
  }
  name.remove_suffix(1);
  // Appended to whatever the variable held: each value noted so far, or
  // nothing.
  std::vector<std::string> joined{std::string(value)};
  if (const auto it = values.find(name); it != values.end()) {
    for (const std::string& before : it->second) joined.push_back(before + std::string(value));
  }
  for (auto& each : joined) add_value(values, name, std::move(each));
}

void note_values(const Command& cmd, ValuesByName& values) {
  const auto& w = cmd.words;
  std::size_t lead = 0;
  while (lead < w.size() && leads_a_command(w[lead])) ++lead;
  if (lead >= w.size()) return;
  if (std::all_of(w.begin() + static_cast<std::ptrdiff_t>(lead), w.end(),
                  [](const std::string& x) { return is_assignment(x); })) {
    for (std::size_t k = lead; k < w.size(); ++k) note_assignment(cmd, k, values);
    return;
  }
  const std::string_view program = w[lead];
  if (program == "declare" || program == "typeset" || program == "local" || program == "readonly" ||
      program == "export") {
    for (std::size_t k = lead + 1; k < w.size(); ++k) {
      if (is_assignment(w[k])) note_assignment(cmd, k, values);
    }
    return;
  }
  if ((program == "for" || program == "select") && lead + 2 < w.size() && w[lead + 2] == "in") {
    for (std::size_t k = lead + 3; k < w.size(); ++k) {
      if (!is_written_index_unknown(cmd, k)) add_value(values, w[lead + 1], w[k]);
    }
  }
}

// The names of `values` the text expands plainly, added to `names`.
void note_names_used(std::string_view text, const ValuesByName& values, std::vector<std::string_view>& names) {
  for (auto p = next_named_parameter(text); p; p = next_named_parameter(text, p->end)) {
    if (!p->plain) continue;
    const auto it = values.find(p->name);
    if (it == values.end()) continue;
    if (std::find(names.begin(), names.end(), it->first) == names.end()) names.push_back(it->first);
  }
}

std::string with_values(std::string_view text, const std::vector<std::string_view>& names,
                        const std::vector<const std::string*>& chosen) {
  std::string out;
  std::size_t copied = 0;
  for (auto p = next_named_parameter(text); p; p = next_named_parameter(text, p->end)) {
    if (!p->plain) continue;
    const auto at = std::find(names.begin(), names.end(), p->name);
    if (at == names.end()) continue;
    out.append(text.substr(copied, p->begin - copied));
    out += *chosen[static_cast<std::size_t>(at - names.begin())];
    copied = p->end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

CommandsWithValues commands_with_line_values(const CommandLine& line, FormBounds bounds,
                                             const std::function<bool(const Command&)>& wanted) {
  CommandsWithValues out;
  ValuesByName values;
  for (const Command& cmd : line.commands) note_values(cmd, values);
  if (values.empty()) return out;
  for (const Command* cmd : distinct_commands(line)) {
    std::vector<std::string_view> names;
    for (const auto* items : {&cmd->words, &cmd->redirects}) {
      for (const std::string& item : *items) {
        if (item.find('$') != std::string::npos) note_names_used(item, values, names);
      }
    }
    if (names.empty() || !wanted(*cmd)) continue;
    // Each choice of one value per name, counted before any is made.
    std::size_t choices = 1;
    for (std::string_view name : names) {
      choices *= values.find(name)->second.size();
      if (choices > bounds.per_command || out.commands.size() + choices > bounds.per_line) {
        out.past_bound = true;
        return out;
      }
    }
    std::vector<std::size_t> pick(names.size(), 0);
    std::vector<const std::string*> chosen(names.size());
    for (std::size_t made = 0; made < choices; ++made) {
      for (std::size_t n = 0; n < names.size(); ++n) chosen[n] = &values.find(names[n])->second[pick[n]];
      Command copy = *cmd;
      for (auto* items : {&copy.words, &copy.redirects}) {
        for (std::string& item : *items) {
          if (item.find('$') != std::string::npos) item = with_values(item, names, chosen);
        }
      }
      out.commands.push_back(std::move(copy));
      // The next choice, counting through the names' values.
      for (std::size_t n = 0; n < names.size() && ++pick[n] == values.find(names[n])->second.size(); ++n) pick[n] = 0;
    }
  }
  return out;
}

}  // namespace tivra_classifier::classifier::words
