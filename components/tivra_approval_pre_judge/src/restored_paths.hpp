#pragma once
// git commands that put files back or take them away by pathspec (checkout
// and restore of paths, reset of paths, stash, clean): whether one of the
// line's would change a file that controls the safety checks (the agent's
// settings or hooks). git reads its own pathspecs ("." and folders cover
// all below them, "*" crosses "/", ":(glob)", ":/", ":(top)" …), so git is
// asked which files each would change, with short bounded runs in the
// call's folder; the answer is then matched against the safety-layer table.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "line_as_run.hpp"
#include "tivra_approval_pre_judge/git_probe.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_approval_pre_judge {

struct SafetyPathChange {
  // The first such file, relative to the repository's top ("" when git
  // could not tell what the command would change).
  std::string path;
};

// A glob of the command stands where its program's name does (after
// assignments, reserved words and runners): its names may name any program.
bool glob_may_name_the_program(const tivra_classifier::SimpleCommand& command);

// Whether a command of the line may run git, before the line is read
// word by word: a word that holds "git" or expands a variable, a glob
// where the program's name stands, or a script handed to a shell (which
// the reading reads too).
bool may_run_git(const tivra_classifier::ShellLine& line);

// `line` is the reading of the line, `run` its commands as bash runs them;
// `folder` the call's folder; git runs through `git`.
std::optional<SafetyPathChange> safety_path_a_line_changes(const tivra_classifier::ShellLine& line,
                                                           const LineAsRunOnce& run,
                                                           const std::filesystem::path& folder, const GitRunner& git);

}  // namespace tivra_approval_pre_judge
