#include "safety_layer_writes.hpp"

#include <unordered_set>
#include <vector>

#include "command_reads.hpp"
#include "command_words.hpp"
#include "word_roles.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/classifier.hpp"

namespace tivra_classifier::classifier {

namespace {

// A folder that holds safety-layer files: what lands in it, or leaves with
// it, may be one of them (".claude" holds the settings and the hooks
// folder, a hooks folder its scripts, a shared library folder its modules).
// A ".git" folder holds the repository's settings, which matter only where
// something lands in it ("cp tools/config .git/"): taking the folder away,
// or a link to it, sends no push anywhere else.
bool holds_safety_layer(std::string_view form, bool removes) {
  std::string folder(form);
  while (folder.size() > 1 && folder.ends_with("/")) folder.pop_back();
  for (std::string_view probe : {"/settings.json", "/x.sh", "/x.py", "/x.plist", "/hooks/x.sh", "/lib/x.py"}) {
    if (is_safety_layer(folder + std::string(probe))) return true;
  }
  return !removes && is_safety_layer(folder + "/config");
}

bool controls_safety_checks(std::string_view form, bool removes) {
  // Every path of the table, and every folder holding one, names one of
  // these: a long path without them is passed over in one scan each.
  const bool may = form.find(".claude") != std::string_view::npos || form.find("shared") != std::string_view::npos ||
                   form.find("Library") != std::string_view::npos || form.find(".git") != std::string_view::npos;
  return may && (is_safety_layer(form) || holds_safety_layer(form, removes));
}

// The path word as the command reaches it: as written, made absolute
// against each folder it may run in, and where its links lead.
bool reaches_safety_layer(std::string_view word, const words::Command& cmd, bool removes) {
  const std::string value = words::expand_variables(word);
  if (value.empty()) return false;
  if (controls_safety_checks(call_paths::expand_home(words::with_folder_placed(value)), removes)) return true;
  for (const std::string& form : words::resolved(value, cmd.folders)) {
    if (controls_safety_checks(form, removes)) return true;
    const call_paths::RealPath real = call_paths::resolve(form, "");
    // Links that lead on without end may lead to such a file.
    if (real.unknown || (real.path && *real.path != form && controls_safety_checks(*real.path, removes))) return true;
  }
  return false;
}

// Programs whose every path word is something they take away.
bool only_removes(std::string_view program) {
  for (std::string_view removal : {"rm", "rmdir", "unlink", "shred", "srm", "trash"}) {
    if (program == removal) return true;
  }
  return false;
}

bool command_only_reads_any(const words::Command& cmd) {
  return reads::command_only_reads(cmd, reads::ReadingTools::Pipeline) ||
         reads::command_only_reads(cmd, reads::ReadingTools::GateFiles);
}

}  // namespace

std::optional<std::string> safety_layer_path_changed(std::string_view command, std::string_view call_folder) {
  const auto reading = words::shared_commands(with_plain_variable_names(command), call_folder);
  for (const words::Command* cmd : words::distinct_commands(*reading)) {
    const std::size_t at = words::program_index(cmd->words);
    if (at >= cmd->words.size() || command_only_reads_any(*cmd)) continue;
    // ssh's words name files on the far side; its options that write here
    // (a log, a control socket, known hosts) make it no remote read anyway.
    if (program_name(words::command_word(cmd->words[at])) == "ssh") continue;
    const bool removes = only_removes(program_name(words::command_word(cmd->words[at])));
    const std::vector<std::string> paths = words::path_words(cmd->words, at);
    // A word named again reaches what it reached the first time.
    std::unordered_set<std::string_view> judged;
    for (const std::string& word : paths) {
      if (judged.insert(word).second && reaches_safety_layer(word, *cmd, removes)) return word;
    }
  }
  return std::nullopt;
}

}  // namespace tivra_classifier::classifier
