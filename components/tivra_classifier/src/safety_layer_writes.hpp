#pragma once
// Shell commands that change the files controlling the safety checks, or
// the other files an edit tool is asked about: the
// agent's settings of a project (".claude/settings.json",
// ".claude/settings.local.json", which can register or turn off hooks),
// its hooks, the break-glass marker and the other paths of the safety-layer
// table (`is_safety_layer`), written by any program, not only through a
// redirect.
#include <optional>
#include <string>
#include <string_view>

namespace tivra_classifier::classifier {

// A path word of the line's commands that names such a file, or a folder
// holding them (a ".claude" folder, a hooks folder), in a command that does
// more than read: a copy, move or link onto it or from it, a file written
// by tee, dd, touch, sed -i, an archive unpacked into it, a git command
// restoring it … Each path word the program takes (operands, option
// values, the value after "=") is judged as the command reaches it: from
// every folder it may run in and through its links. Commands that only
// read (the reading tools of a read-only pipeline, and those that may name
// the gate's own files) are passed over.
//
// Besides the safety layer, the files an edit tool is asked about: the
// load-bearing table (`is_load_bearing`) and the agent's configuration in
// a gated configuration folder, so a program writes none of them unasked
// where a Write would ask.
struct ChangedPath {
  std::string word;
  bool safety_layer = false;  // else only a file a Write is asked about
};
// The first word reaching the safety layer, else the first reaching one of
// the other files.
std::optional<ChangedPath> controlled_path_changed(std::string_view command, std::string_view call_folder);

}  // namespace tivra_classifier::classifier
