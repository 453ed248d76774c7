#pragma once
// The folders in which users install tools (Homebrew, npm, nvm, pyenv,
// conda, ~/.local/bin), in three forms: the PATH for child processes, the
// shell line that extends PATH in terminal launch lines, and the candidate
// files of a program name.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace runtime_env {

using Path = std::filesystem::path;

std::vector<Path> compute_spawn_bin_dirs();
// The PATH value for child processes.
std::string subprocess_path_value();
// A shell command line that extends PATH, for terminal launch lines.
std::string shell_path_export();
// Every regular file named `name` in the folders (then the spawn folders,
// which, when, Spotlight), each once, in order.
std::vector<Path> candidate_paths(const std::string& name, const std::vector<Path>& folders, bool spotlight);

std::optional<Path> local_bin();
std::optional<Path> npm_global_bin_uncached();
std::vector<Path> nvm_node_bin_dirs();
std::vector<Path> pyenv_bin_dirs();
std::optional<Path> conda_bin_dir();

}  // namespace runtime_env
