#pragma once
// How a git push command reads: plain or forced, deleting, and which branch
// it names.
#include <optional>
#include <string>

namespace tivra_approval_pre_judge {

enum class PushForce { Plain, LeaseOnly, Force };

struct PushReading {
  PushForce force = PushForce::Plain;
  bool deletes = false;
  std::optional<std::string> explicit_target;
};

// `command` is already trimmed.
PushReading read_push(const std::string& command);

}  // namespace tivra_approval_pre_judge
