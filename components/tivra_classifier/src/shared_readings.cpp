// Readings of a line shared by the rules of one judgement, and the
// distinct commands of a reading.
#include "command_words.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tivra_classifier::classifier::words {

std::vector<const Command*> distinct_commands(const CommandLine& line) {
  std::vector<const Command*> out;
  if (line.distinct) {
    out.reserve(line.distinct->size());
    for (std::size_t k : *line.distinct) out.push_back(&line.commands[k]);
    return out;
  }
  line.distinct.emplace();
  std::unordered_set<std::string> seen;
  // The folder lists only grow, up to their bound, as the line's cd
  // commands are read: a line holds few distinct ones, each named here by
  // its place among them.
  std::vector<const FolderList*> folder_lists;
  std::string key;
  for (const Command& cmd : line.commands) {
    std::size_t list = 0;
    while (list < folder_lists.size() && *folder_lists[list] != cmd.folders) ++list;
    if (list == folder_lists.size()) folder_lists.push_back(&cmd.folders);
    key.clear();
    // Every item and every list led by its length, so that no two
    // different commands give the same key, whatever bytes their words hold.
    for (const auto* items : {&cmd.words, &cmd.redirects}) {
      ((key += std::to_string(items->size())) += ';');
      for (const auto& item : *items) ((key += std::to_string(item.size())) += ':') += item;
    }
    for (std::size_t k : cmd.writes) (key += '>') += std::to_string(k);
    ((key += std::to_string(list)) += cmd.folder_unknown ? 'u' : 'k') += cmd.from_input ? 'i' : 'n';
    key += cmd.inert ? 't' : 'w';
    key += cmd.test_evaluates ? 'e' : 'n';
    if (cmd.placeholder) (key += std::to_string(cmd.placeholder->size())) += *cmd.placeholder;
    for (std::size_t k : cmd.unknown) (key += '?') += std::to_string(k);
    for (const auto& glob : cmd.globs) ((key += '*') += std::to_string(glob.size())) += glob;
    if (seen.insert(key).second) {
      out.push_back(&cmd);
      line.distinct->push_back(static_cast<std::size_t>(&cmd - line.commands.data()));
    }
  }
  return out;
}

}  // namespace tivra_classifier::classifier::words

namespace tivra_classifier {

namespace {

// A memo of readings keyed by a text (and the folder it is read from): the
// text is kept once, in its entry, and a lookup hashes and compares the
// text it is given without copying it, so asking for a long line's reading
// again costs a pass over it, not a copy.
template <typename Reading>
class TextMemo {
 public:
  std::shared_ptr<const Reading> find(std::string_view folder, std::string_view text) const {
    const auto it = entries_.find(Key{folder, text});
    return it == entries_.end() ? nullptr : it->second->reading;
  }
  void add(std::string_view folder, std::string_view text, std::shared_ptr<const Reading> reading) {
    auto entry = std::make_unique<Entry>(Entry{std::string(folder), std::string(text), std::move(reading)});
    const Key key{entry->folder, entry->text};
    entries_.emplace(key, std::move(entry));
  }

 private:
  struct Key {
    std::string_view folder;
    std::string_view text;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string_view>{}(k.text) * 31 + std::hash<std::string_view>{}(k.folder);
    }
  };
  struct Entry {
    std::string folder;
    std::string text;
    std::shared_ptr<const Reading> reading;
  };
  std::unordered_map<Key, std::unique_ptr<Entry>, KeyHash> entries_;
};

}  // namespace

struct LineReadings::Memo {
  // By the way of reading and the text.
  TextMemo<ShellLine> as_run;
  TextMemo<ShellLine> cautious;
  // By the call's folder and the text. A line's rules read its whole text
  // in a few forms, and some rules read each of its parts: a long line of
  // many parts holds many entries.
  TextMemo<classifier::words::CommandLine> commands;
};

namespace {
thread_local LineReadings::Memo* active_line_readings = nullptr;
// The folder of the judgement a `SharedReadings` names while it lives.
thread_local const std::string* judgement_folder = nullptr;
}  // namespace

LineReadings::LineReadings() {
  if (active_line_readings) return;
  memo_ = std::make_unique<Memo>();
  active_line_readings = memo_.get();
}

LineReadings::~LineReadings() {
  if (memo_) active_line_readings = nullptr;
}

bool judgement_out_of_work() { return tivra_base::work_budget_spent(); }

std::shared_ptr<const ShellLine> shared_shell_line(std::string_view text, ShellReading reading) {
  LineReadings::Memo* memo = active_line_readings;
  if (!memo) return std::make_shared<const ShellLine>(read_shell_line(text, reading));
  // The cautious reading differs only where a "#" or a here-document
  // stands: without either it is the reading as run.
  if (reading == ShellReading::Cautious && text.find('#') == std::string_view::npos &&
      text.find("<<") == std::string_view::npos)
    reading = ShellReading::AsRun;
  TextMemo<ShellLine>& lines = reading == ShellReading::AsRun ? memo->as_run : memo->cautious;
  if (auto found = lines.find({}, text)) return found;
  auto line = std::make_shared<const ShellLine>(read_shell_line(text, reading));
  lines.add({}, text, line);
  return line;
}

}  // namespace tivra_classifier

namespace tivra_classifier::classifier::words {

SharedReadings::SharedReadings(std::string_view call_folder) {
  if (!active_line_readings) own_readings_.emplace();
  if (judgement_folder) return;
  folder_ = std::make_unique<std::string>(call_folder);
  judgement_folder = folder_.get();
}

SharedReadings::~SharedReadings() {
  if (folder_) judgement_folder = nullptr;
}

std::shared_ptr<const CommandLine> shared_commands(std::string_view line, std::string_view call_folder) {
  LineReadings::Memo* memo = active_line_readings;
  if (!memo) return std::make_shared<const CommandLine>(simple_commands(line, call_folder));
  if (auto found = memo->commands.find(call_folder, line)) return found;
  auto reading = std::make_shared<const CommandLine>(simple_commands(line, call_folder));
  memo->commands.add(call_folder, line, reading);
  return reading;
}

std::shared_ptr<const CommandLine> shared_words(std::string_view line) {
  return shared_commands(line, judgement_folder ? std::string_view(*judgement_folder) : std::string_view());
}

}  // namespace tivra_classifier::classifier::words
