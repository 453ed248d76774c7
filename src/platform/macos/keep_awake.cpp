#include "platform/keep_awake.hpp"

#include <unistd.h>

namespace platform {

std::expected<std::vector<std::string>, std::string> keep_awake_command() {
  // -w: caffeinate ends with this process, also when it crashes.
  return std::vector<std::string>{"/usr/bin/caffeinate", "-i", "-m", "-w", std::to_string(::getpid())};
}

std::vector<long> end_orphaned_keep_awake_holders() { return {}; }

}  // namespace platform
