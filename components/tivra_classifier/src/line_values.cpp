#include "line_values.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

using ValuesByName = std::map<std::string, std::vector<std::string>, std::less<>>;

// What noting the values costs: appends join each value before them, so a
// name's values may double with each "+=", and a loop's list may be long.
// A name past its count, or values past the line's characters, are not
// all known: a command that uses such a name is past the bound.
struct ValueNotes {
  ValuesByName values;
  std::set<std::string, std::less<>> past;  // names whose values were not all noted
  std::size_t per_name = 0;
  std::size_t characters_left = 0;
};

bool is_written_index_unknown(const Command& cmd, std::size_t k) {
  return std::find(cmd.unknown.begin(), cmd.unknown.end(), k) != cmd.unknown.end();
}

void add_value(ValueNotes& notes, std::string_view name, std::string value) {
  if (notes.past.contains(name)) return;
  auto& list = notes.values[std::string(name)];
  if (std::find(list.begin(), list.end(), value) != list.end()) return;
  if (list.size() >= notes.per_name || value.size() > notes.characters_left) {
    notes.past.emplace(name);
    return;
  }
  notes.characters_left -= value.size();
  list.push_back(std::move(value));
}

// An assignment word "NAME=value" or "NAME+=value" of the command.
void note_assignment(const Command& cmd, std::size_t k, ValueNotes& notes) {
  if (is_written_index_unknown(cmd, k)) return;
  const std::string_view word = cmd.words[k];
  const auto eq = word.find('=');
  std::string_view name = word.substr(0, eq);
  const std::string_view value = word.substr(eq + 1);
  if (!name.ends_with("+")) {
    add_value(notes, name, std::string(value));
    return;
  }
  name.remove_suffix(1);
  // Appended to whatever the variable held: each value noted so far, or
  // nothing.
  std::vector<std::string> joined{std::string(value)};
  if (const auto it = notes.values.find(name); it != notes.values.end()) {
    for (const std::string& before : it->second) {
      if (before.size() + value.size() > notes.characters_left) {
        notes.past.emplace(name);
        return;
      }
      joined.push_back(before + std::string(value));
    }
  }
  for (auto& each : joined) add_value(notes, name, std::move(each));
}

void note_values(const Command& cmd, ValueNotes& notes) {
  const auto& w = cmd.words;
  std::size_t lead = 0;
  while (lead < w.size() && leads_a_command(w[lead])) ++lead;
  if (lead >= w.size()) return;
  if (std::all_of(w.begin() + static_cast<std::ptrdiff_t>(lead), w.end(),
                  [](const std::string& x) { return is_assignment(x); })) {
    for (std::size_t k = lead; k < w.size(); ++k) note_assignment(cmd, k, notes);
    return;
  }
  const std::string_view program = w[lead];
  if (program == "declare" || program == "typeset" || program == "local" || program == "readonly" ||
      program == "export") {
    for (std::size_t k = lead + 1; k < w.size(); ++k) {
      if (is_assignment(w[k])) note_assignment(cmd, k, notes);
    }
    return;
  }
  if ((program == "for" || program == "select") && lead + 2 < w.size() && w[lead + 2] == "in") {
    for (std::size_t k = lead + 3; k < w.size(); ++k) {
      if (!is_written_index_unknown(cmd, k)) add_value(notes, w[lead + 1], w[k]);
    }
  }
}

// The names of `notes` the text expands plainly, added to `names`; whether
// one of them is past its bound.
bool note_names_used(std::string_view text, const ValueNotes& notes, std::vector<std::string_view>& names) {
  bool past = false;
  for (auto p = next_named_parameter(text); p; p = next_named_parameter(text, p->end)) {
    if (!p->plain) continue;
    if (notes.past.contains(p->name)) past = true;
    const auto it = notes.values.find(p->name);
    if (it == notes.values.end()) continue;
    if (std::find(names.begin(), names.end(), it->first) == names.end()) names.push_back(it->first);
  }
  return past;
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
  ValueNotes notes;
  notes.per_name = bounds.per_command;
  notes.characters_left = bounds.characters;
  for (const Command& cmd : line.commands) note_values(cmd, notes);
  if (notes.values.empty() && notes.past.empty()) return out;
  for (const Command* cmd : distinct_commands(line)) {
    std::vector<std::string_view> names;
    bool past = false;
    std::size_t characters = 0;
    for (const auto* items : {&cmd->words, &cmd->redirects}) {
      for (const std::string& item : *items) {
        characters += item.size();
        if (item.find('$') != std::string::npos && note_names_used(item, notes, names)) past = true;
      }
    }
    if ((names.empty() && !past) || !wanted(*cmd)) continue;
    if (past) {
      out.past_bound = true;
      return out;
    }
    // Each choice of one value per name, counted before any is made, and
    // what the copies hold.
    std::size_t choices = 1;
    for (std::string_view name : names) {
      choices *= notes.values.find(name)->second.size();
      if (choices > bounds.per_command || out.commands.size() + choices > bounds.per_line) {
        out.past_bound = true;
        return out;
      }
    }
    if (characters * choices > notes.characters_left) {
      out.past_bound = true;
      return out;
    }
    notes.characters_left -= characters * choices;
    std::vector<std::size_t> pick(names.size(), 0);
    std::vector<const std::string*> chosen(names.size());
    for (std::size_t made = 0; made < choices; ++made) {
      for (std::size_t n = 0; n < names.size(); ++n) chosen[n] = &notes.values.find(names[n])->second[pick[n]];
      Command copy = *cmd;
      for (auto* items : {&copy.words, &copy.redirects}) {
        for (std::string& item : *items) {
          if (item.find('$') != std::string::npos) item = with_values(item, names, chosen);
        }
      }
      out.commands.push_back(std::move(copy));
      // The next choice, counting through the names' values.
      for (std::size_t n = 0; n < names.size() && ++pick[n] == notes.values.find(names[n])->second.size(); ++n) {
        pick[n] = 0;
      }
    }
  }
  return out;
}

}  // namespace tivra_classifier::classifier::words
