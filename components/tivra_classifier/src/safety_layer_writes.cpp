#include "safety_layer_writes.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "agent_configuration.hpp"
#include "command_reads.hpp"
#include "command_words.hpp"
#include "git_hooks.hpp"
#include "word_roles.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/gate_state.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_classifier::classifier {

namespace {

// A repository's git folder or a folder in it.
bool in_git_folder(std::string_view folder) {
  const std::string lower = tivra_base::utf8::ascii_lower(folder);
  return lower == ".git" || lower.ends_with("/.git") || lower.starts_with(".git/") ||
         lower.find("/.git/") != std::string::npos;
}

// A folder that holds safety-layer files: what lands in it, or leaves with
// it, may be one of them (".claude" holds the settings and the hooks
// folder, a hooks folder its scripts, a shared library folder its modules).
// A ".git" folder holds the repository's settings and hooks, which matter
// only where something lands in it ("cp tools/config .git/"): taking the
// folder away, or a link to it, sends no push anywhere else and runs
// nothing.
bool holds_safety_layer(std::string_view form, bool removes) {
  std::string folder(form);
  while (folder.size() > 1 && folder.ends_with("/")) folder.pop_back();
  if (removes && in_git_folder(folder)) return false;
  for (std::string_view probe : {"/settings.json", "/x.sh", "/x.py", "/x.plist", "/hooks/x.sh", "/lib/x.py"}) {
    if (is_safety_layer(folder + std::string(probe))) return true;
  }
  return !removes && is_safety_layer(folder + "/config");
}

// The files a Write is asked about besides the safety layer, and the
// folders holding them: a project's or the owner's ".claude" and its
// configuration folders, ".github" and its workflows, a machine's folders,
// and the gated configuration folders with theirs.
bool asked_about(std::string_view form, const std::vector<std::string>& gated) {
  if (is_load_bearing(form)) return true;
  return std::any_of(gated.begin(), gated.end(), [&](const std::string& g) {
    return form.size() > g.size() + 1 && form.starts_with(g) && form[g.size()] == '/' &&
           agent_configuration::is_below(form.substr(g.size() + 1));
  });
}

bool holds_asked_about(std::string_view form, bool removes, const std::vector<std::string>& gated) {
  std::string folder(form);
  while (folder.size() > 1 && folder.ends_with("/")) folder.pop_back();
  for (std::string_view probe : {"/x", "/x.yml", "/x.py", "/x.sh", "/x.plist", "/agents/x", "/workflows/x.yml",
                                 "/daemons/x.py", "/services.yaml", "/CLAUDE.md", "/.credentials.json"}) {
    if (asked_about(folder + std::string(probe), gated)) return true;
  }
  return !removes && is_load_bearing(folder + "/config");
}

struct Reach {
  bool safety_layer = false;
  bool asked_about = false;
};

Reach form_reach(std::string_view form, bool removes, const std::vector<std::string>& gated) {
  // Every path of the tables, and every folder holding one, names one of
  // these, in some case, or lies in a gated folder: a long path without
  // them is passed over in a few scans.
  const std::string lower = tivra_base::utf8::ascii_lower(form);
  const bool may = lower.find(".claude") != std::string::npos || lower.find("shared") != std::string::npos ||
                   lower.find("library") != std::string::npos || lower.find(".git") != std::string::npos ||
                   lower.find("machines") != std::string::npos ||
                   std::any_of(gated.begin(), gated.end(), [&](const std::string& g) { return form.starts_with(g); });
  if (!may) return {};
  if (is_safety_layer(form) || holds_safety_layer(form, removes)) return {true, true};
  return {false, asked_about(form, gated) || holds_asked_about(form, removes, gated)};
}

void add_reach(Reach& into, const Reach& more) {
  into.safety_layer = into.safety_layer || more.safety_layer;
  into.asked_about = into.asked_about || more.asked_about;
}

// Where the form lands in what git runs from a repository (its hooks, where
// the settings put them, what their links lead to): guarded as the
// repository's settings are.
Reach git_runs_reach(std::string_view form, std::string_view call_folder) {
  if (git_hooks::runs_from(form, call_folder)) return {true, true};
  return {};
}

// The path word as the command reaches it: as written, made absolute
// against each folder it may run in, and where its links lead.
Reach word_reach(std::string_view word, const words::Command& cmd, bool removes, const std::vector<std::string>& gated,
                 std::string_view call_folder) {
  Reach out;
  const std::string value = words::expand_variables(word);
  if (value.empty()) return out;
  add_reach(out, form_reach(call_paths::expand_home(words::with_folder_placed(value)), removes, gated));
  for (const std::string& form : words::resolved(value, cmd.folders)) {
    if (out.safety_layer) break;
    add_reach(out, form_reach(form, removes, gated));
    add_reach(out, git_runs_reach(form, call_folder));
    const call_paths::RealPath real = call_paths::resolve(form, "");
    // Links that lead on without end may lead to such a file.
    if (real.unknown) return {true, true};
    if (real.path && *real.path != form) {
      add_reach(out, form_reach(*real.path, removes, gated));
      add_reach(out, git_runs_reach(*real.path, call_folder));
    }
  }
  return out;
}

// Programs whose every path word is something they take away.
bool only_removes(std::string_view program) {
  for (std::string_view removal : {"rm", "rmdir", "unlink", "shred", "srm", "trash"}) {
    if (program == removal) return true;
  }
  return false;
}

// Whether the command copies a folder's contents as they are: "cp -r
// lib/. ." (the word ends in "/."), or cp, mv, ln and install told to take
// their last word as the target itself ("-T", "--no-target-directory").
bool takes_target_itself(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view program = program_name(words::command_word(w[at]));
  if (program != "cp" && program != "mv" && program != "ln" && program != "install") return false;
  for (std::size_t k = at + 1; k < w.size() && w[k] != "--"; ++k) {
    const std::string_view o = w[k];
    if (o == "--no-target-directory" || (o.size() > 1 && o[0] == '-' && o[1] != '-' && o.find('T') != o.npos))
      return true;
  }
  return false;
}

bool names_contents(std::string_view word) {
  while (word.size() > 1 && word.ends_with("/")) word.remove_suffix(1);
  return word.ends_with("/.");
}

// Whether the folder a word names holds a repository's or the agent's
// settings at its top: copied as its contents, they land as they are.
bool contents_hold_settings(std::string_view word, const words::Command& cmd) {
  const std::string value = words::expand_variables(word);
  for (const std::string& form : words::resolved(value, cmd.folders)) {
    for (const char* inner : {"/.git", "/.claude"}) {
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(form + inner, ec))) return true;
    }
  }
  return false;
}

bool command_only_reads_any(const words::Command& cmd) {
  return reads::command_only_reads(cmd, reads::ReadingTools::Pipeline) ||
         reads::command_only_reads(cmd, reads::ReadingTools::GateFiles);
}

}  // namespace

std::optional<ChangedPath> controlled_path_changed(std::string_view command, std::string_view call_folder) {
  const auto reading = words::shared_commands(with_plain_variable_names(command), call_folder);
  const std::vector<std::string> gated = gate_state::gated_configuration_folders();
  std::optional<ChangedPath> asked;
  for (const words::Command* cmd : words::distinct_commands(*reading)) {
    const std::size_t at = words::program_index(*cmd);
    if (at >= cmd->words.size() || command_only_reads_any(*cmd)) continue;
    // ssh's words name files on the far side; its options that write here
    // (a log, a control socket, known hosts) make it no remote read anyway.
    if (program_name(words::command_word(cmd->words[at])) == "ssh") continue;
    const bool removes = only_removes(program_name(words::command_word(cmd->words[at])));
    const std::vector<std::string> paths = words::path_words(cmd->words, at);
    // A word named again reaches what it reached the first time.
    std::unordered_set<std::string_view> judged;
    for (const std::string& word : paths) {
      if (!judged.insert(word).second) continue;
      const Reach reach = word_reach(word, *cmd, removes, gated, call_folder);
      if (reach.safety_layer) return ChangedPath{word, true};
      if (reach.asked_about && !asked) asked = ChangedPath{word, false};
    }
    // What a folder's contents copied carry along: a nested clone's ".git"
    // put over the project's sends its pushes elsewhere.
    if (removes) continue;
    const bool whole = takes_target_itself(cmd->words, at);
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const bool source = whole ? k + 1 < paths.size() : names_contents(paths[k]);
      if (source && contents_hold_settings(paths[k], *cmd)) return ChangedPath{paths[k], true};
    }
  }
  return asked;
}

}  // namespace tivra_classifier::classifier
