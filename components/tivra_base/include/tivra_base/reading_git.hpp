#pragma once
// The one way both programs start a git that only reads one of the user's
// repositories (the reports, the pre-judge's probes, what a deploy's
// reviewers are shown). Such a git writes nothing there and takes no lock:
// `--no-optional-locks`, since a plain `git status` would otherwise
// refresh the index and write it back under `index.lock`, failing the
// user's own `git add` meanwhile. And it runs no program the repository's
// configuration or attributes name: no file-system monitor, hook, pager,
// external diff or text conversion, signature check, transport of any
// protocol whatever the repository allows (a partial clone fetching what
// it lacks would run the repository's upload program, ssh command and
// credential helpers), no git in a submodule (whose own configuration
// names filters of its own), nor, for a read that compares the work
// tree's files, the repository's own content filters. It reads objects as
// they are stored, never as the repository's replace refs would show them.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/process.hpp"

namespace tivra_base::reading_git {

struct Options {
  std::chrono::milliseconds deadline{std::chrono::seconds(5)};
  std::size_t stdout_cap = 1024 * 1024;
  std::size_t stderr_cap = 0;
  // The read hashes work-tree files when their recorded state is stale
  // (`status`, a diff against the work tree), which runs the clean filter
  // of every file whose attributes name one. The filters the repository's
  // own configuration defines are turned off for it, at the cost of one
  // more git run that lists them; the owner's global and system ones (a
  // large-file store they installed) stay theirs.
  bool compares_work_tree = false;
  // What git reads on its standard input (`--stdin`, `--batch-check`):
  // a long list of revisions never goes on its command line.
  std::optional<std::string> stdin_bytes;
  // An object folder of this program's own that the read may also take
  // objects from, beside the repository's (what was fetched from a remote
  // into a store of its own, so that nothing is written in the
  // repository). Only read, never written.
  std::optional<std::filesystem::path> borrowed_objects;
};

// git's words for a read: the program, the options that keep it to
// reading, then `args`. The commands that show diffs (diff, log, show and
// the diff plumbing) also get `--no-ext-diff --no-textconv --no-color
// --ignore-submodules=dirty --submodule=short` right after their name, so
// neither a diff driver nor a conversion runs, the text comes back as git
// made it, and a submodule is compared by the commit it has checked out,
// whatever the repository's `ignore` settings say; `status` gets the same
// `--ignore-submodules=dirty`. The environment `run` gives git refuses
// every transport.
std::vector<std::string> words(const std::vector<std::string>& args);

// The filter drivers the repository's own configuration (its file and its
// work tree's) defines, each once, from `git config --list --show-scope`.
// Nothing when git gives no answer.
std::optional<std::vector<std::string>> repository_filter_drivers(const std::filesystem::path& folder,
                                                                  const Options& options = {});

// The settings that turn each named filter driver off for one run. None
// when a name cannot be written as a setting on git's command line (it
// holds "=" or a line break): such a read is not started.
std::optional<std::vector<std::string>> filters_off(const std::vector<std::string>& drivers);

// The run itself, in `folder` under the options' deadline and caps. Fails
// as the runner does, or when the filters to turn off cannot be told.
std::expected<ProcessResult, ProcessError> run(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                               const Options& options = {});

}  // namespace tivra_base::reading_git
