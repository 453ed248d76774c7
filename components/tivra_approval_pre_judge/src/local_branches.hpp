#pragma once
// "gh pr close" and "gh pr merge" with -d / --delete-branch also delete the
// pull request's local branch, as "git branch -D" does: commits held only
// there are lost. Which branch that is only GitHub knows, so the sound
// question is whether any local branch holds work its upstream lacks.
#include <filesystem>
#include <string>

#include "line_as_run.hpp"
#include "tivra_approval_pre_judge/git_probe.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_approval_pre_judge {

// A command of the line is "gh pr close" or "gh pr merge" told to delete
// the branch (-d in any cluster of short flags, or --delete-branch not set
// to false), its words as bash makes them. `line` is the line's reading,
// `run` its commands as bash runs them.
bool gh_deletes_local_branch(const tivra_classifier::ShellLine& line, const LineAsRunOnce& run);

// Some local branch has no upstream, one that is gone, or commits its
// upstream lacks; also when git cannot tell (one bounded for-each-ref run
// in `folder`).
bool local_branches_hold_unpushed_work(const std::filesystem::path& folder, const GitRunner& git);

}  // namespace tivra_approval_pre_judge
