// Readings of a line shared by the rules of one judgement, and the
// distinct commands of a reading.
#include "command_words.hpp"

#include <string>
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
    ((key += std::to_string(list)) += cmd.folder_unknown ? 'u' : 'k') += cmd.from_input ? 'i' : 'n';
    key += cmd.inert_test ? 't' : 'w';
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

struct SharedReadings::Memo {
  struct Entry {
    std::string line;
    std::string call_folder;
    std::shared_ptr<const CommandLine> reading;
  };
  // A judgement reads a few forms of one line (as written, with variable
  // names made plain; from the call's folder or none).
  std::vector<Entry> entries;
  std::string call_folder;
};

namespace {
thread_local SharedReadings::Memo* active_readings = nullptr;
}  // namespace

SharedReadings::SharedReadings(std::string_view call_folder) {
  if (active_readings) return;
  memo_ = std::make_unique<Memo>();
  memo_->call_folder = call_folder;
  active_readings = memo_.get();
}

SharedReadings::~SharedReadings() {
  if (memo_) active_readings = nullptr;
}

std::shared_ptr<const CommandLine> shared_commands(std::string_view line, std::string_view call_folder) {
  SharedReadings::Memo* memo = active_readings;
  if (memo) {
    for (const auto& e : memo->entries)
      if (e.line == line && e.call_folder == call_folder) return e.reading;
  }
  auto reading = std::make_shared<const CommandLine>(simple_commands(line, call_folder));
  if (memo) memo->entries.push_back({std::string(line), std::string(call_folder), reading});
  return reading;
}

std::shared_ptr<const CommandLine> shared_words(std::string_view line) {
  const SharedReadings::Memo* memo = active_readings;
  return shared_commands(line, memo ? std::string_view(memo->call_folder) : std::string_view());
}

}  // namespace tivra_classifier::classifier::words
