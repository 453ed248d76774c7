#pragma once
// How the git push commands of a shell line read: plain, lease-only or
// forced, deleting, which refs they write, and whether the line runs its
// one push and nothing else.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line_as_run.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_approval_pre_judge {

enum class PushForce { Plain, LeaseOnly, Force };

struct PushReading {
  PushForce force = PushForce::Plain;
  bool deletes = false;
  // The refs its refspecs write (from the command, else from -c
  // remote.<name>.push), "refs/heads/" dropped; empty when it names none.
  std::vector<std::string> targets;
  // The repository it names (a remote's name, a URL or a path, from its
  // operand or --repo); nothing for the branch's configured remote.
  std::optional<std::string> destination;
  // The folders git may run the push in (after the line's "cd" commands
  // and git's -C); empty when the line does not tell.
  std::vector<std::string> folders;
};

struct PushLineReading {
  std::vector<PushReading> pushes;  // empty when the line runs no git push
  bool alone = false;               // the line runs its one push and nothing else
};

// `command` is already trimmed; `line` is its reading and `run` its
// commands as bash runs them, whose words the pushes are read from.
PushLineReading read_pushes(std::shared_ptr<const tivra_classifier::ShellLine> line, const std::string& command,
                            const LineAsRunOnce& run);

// A ref as a push target: "refs/heads/main" and "heads/main" are "main".
std::string branch_of_ref(std::string_view ref);

}  // namespace tivra_approval_pre_judge
