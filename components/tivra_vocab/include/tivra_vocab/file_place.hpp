#pragma once
// Where a file a tool names lies, in the words a card uses: "in this
// project" when it is inside the session's workspace, else the folder it is
// in as its owner knows it: "in your home folder", "in ~/.ssh", "in /etc".
// One rule for every card text that names a file (the floor headlines, the
// tool-shaped actions), so a write to the owner's SSH keys is never
// announced as a change to the project.
#include <string>
#include <string_view>

namespace tivra_vocab {

// Paths as written, "~" and "~/…" taken as the home folder, "." and ".."
// resolved. A relative file path counts from `folder`, the folder the call
// runs in (the workspace when that is empty). Only a file inside
// `workspace`, the session's own folder, is "in this project": never one
// inside a folder the call names for itself. A workspace that is the root
// folder, the home folder or a folder above it is no project: its files are
// named by their folder. Empty when nothing can be said (no file path, or a
// relative one with no folder to count from).
std::string file_place(std::string_view file_path, std::string_view folder, std::string_view workspace,
                       std::string_view home);

// The same for this computer: the home folder from HOME ("~", "$HOME" and
// "~name" expanded as the gate expands them), and each path followed
// through every link as the kernel follows it, a link whose target does not
// exist yet included, so a file written through a link inside the project
// is named by where it lands. Empty as well when the links chain on without
// end, so where the file lands is not known.
std::string file_place_here(std::string_view file_path, std::string_view folder, std::string_view workspace);

}  // namespace tivra_vocab
