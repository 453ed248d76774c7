#pragma once
// Short git runs in a call's working folder: each under a deadline, output
// captured, errors discarded. A failed or late run yields nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tivra_approval_pre_judge {

struct GitProbe {
  std::string repo;
  std::string branch;
  std::optional<std::string> default_branch;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ahead_behind;  // (behind, ahead)
  bool merged = false;
  // The remotes' own push settings, which change what a push names or
  // sends: some remote.<name>.mirror is set, and the remote.<name>.push
  // refspecs.
  bool mirror_remote = false;
  std::vector<std::string> remote_push_refspecs;
  // The repository's own remotes: the names that have a url or pushurl,
  // and those urls as the configuration holds them.
  std::vector<std::string> remote_names;
  std::vector<std::string> remote_urls;
  // Where a push that names no repository goes from the current branch:
  // branch.<branch>.pushRemote, else remote.pushDefault, else
  // branch.<branch>.remote, else "origin".
  std::string default_push_remote = "origin";
};

// Whether a push destination (a remote's name, a URL or a path) is one of
// the probed repository's own remotes: a remote's name, or exactly the url
// or pushurl one of them is configured with.
bool is_own_remote(const GitProbe& probe, std::string_view destination);

inline constexpr std::chrono::milliseconds kGitDeadline{5000};

// git with `args` in `folder`; the trimmed output on exit status 0 (nothing
// when the output passed its 1 MiB cap).
std::optional<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds deadline = kGitDeadline);
// Exit status 0 of a git run, output ignored.
bool git_succeeds(const std::filesystem::path& folder, const std::vector<std::string>& args,
                  std::chrono::milliseconds deadline = kGitDeadline);

// The probe sequence; nothing when the folder is not a work tree on a branch.
std::optional<GitProbe> probe_git(const std::filesystem::path& folder);

// A prober the pre-judge calls; the standard one remembers each folder's
// probe for the life of the process, so the second judgement of the same
// call starts no git.
using GitProber = std::function<std::optional<GitProbe>(const std::filesystem::path& folder)>;
std::optional<GitProbe> probe_git_once_per_folder(const std::filesystem::path& folder);

// One more git run the pre-judge may ask for (what a pathspec covers, the
// local branches' upstreams), as `run_git` gives it; the standard runner is
// `run_git` itself.
using GitRunner =
    std::function<std::optional<std::string>(const std::filesystem::path& folder, const std::vector<std::string>& args)>;
std::optional<std::string> run_git_bounded(const std::filesystem::path& folder, const std::vector<std::string>& args);

}  // namespace tivra_approval_pre_judge
