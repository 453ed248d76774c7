#pragma once
// Where a file a tool names lies, in the words a card uses: "in this
// project" when it is inside the call's workspace, else the folder it is
// in as its owner knows it: "in your home folder", "in ~/.ssh", "in /etc".
// One rule for every card text that names a file (the floor headlines, the
// tool-shaped actions), so a write to the owner's SSH keys is never
// announced as a change to the project.
#include <string>
#include <string_view>

namespace tivra_vocab {

// Paths as written, "." and ".." resolved; a relative file path counts from
// the workspace. A workspace that is the root folder, the home folder or a
// folder above it is no project: its files are named by their folder. Empty
// when nothing can be said (no file path, or a relative one without a
// workspace).
std::string file_place(std::string_view file_path, std::string_view workspace, std::string_view home);

// The same for this computer: the home folder from HOME, and each path
// followed through its links as the kernel follows them, so a link inside
// the project to a file outside it is named by where the file is.
std::string file_place_here(std::string_view file_path, std::string_view workspace);

}  // namespace tivra_vocab
