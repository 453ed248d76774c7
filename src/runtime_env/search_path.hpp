#pragma once
// The folders in which users install tools (Homebrew, npm, nvm, pyenv,
// conda, ~/.local/bin), in three forms: the PATH for child processes, the
// shell line that extends PATH in terminal launch lines, and the candidate
// files of a program name. Nothing here reports an error: a source that
// fails contributes nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace runtime_env {

using Path = std::filesystem::path;

// The spawn folder list computed afresh (only npm's folder is cached).
std::vector<Path> compute_spawn_bin_dirs();
// The PATH value for child processes: the spawn folders, then the
// inherited PATH.
std::string subprocess_path_value();
// "export PATH=<folders>:$PATH" for terminal launch lines; a folder holding
// anything but plain path characters is single-quoted.
std::string shell_path_export();
// Every regular file named `name` in TIVRA_EXTRA_BIN_DIRS, the caller's
// folders and PATH, each once, in that order; folders that are not absolute
// are skipped. Nothing is searched for elsewhere.
std::vector<Path> candidate_paths(const std::string& name, const std::vector<Path>& folders);

std::optional<Path> local_bin();
// Runs `npm prefix -g`; callers normally use npm_global_bin() (cached).
std::optional<Path> npm_global_bin_uncached();
// The process-wide cached npm global folder (an empty result cached too).
std::optional<Path> npm_global_bin();
std::vector<Path> nvm_node_bin_dirs();
std::vector<Path> pyenv_bin_dirs();
std::optional<Path> conda_bin_dir();

// The identity of a path for de-duplication: its components, ignoring
// repeated and trailing separators and "." components (a leading "." of a
// relative path kept).
std::string path_key(const Path& p);
// Appends a non-empty folder not yet in the list.
void add_dir(const Path& dir, std::vector<Path>& list, std::unordered_set<std::string>& seen);
// Appends a candidate that is a regular file (links followed) not yet in
// the list.
void push_if_file(const Path& file, std::vector<Path>& list, std::unordered_set<std::string>& seen);

// Single-quotes a word for a POSIX shell unless every byte is one of
// [A-Za-z0-9/._+,@%=:-]; a quote inside becomes '\''.
std::string shell_quote_if_needed(const std::string& word);

namespace testing {
// Empties both process-wide caches so a test can observe a first fill.
void reset_caches();
}  // namespace testing

}  // namespace runtime_env
