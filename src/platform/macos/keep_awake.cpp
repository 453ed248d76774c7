#include "platform/keep_awake.hpp"

namespace platform {

std::expected<std::vector<std::string>, std::string> keep_awake_command() {
  return std::vector<std::string>{"/usr/bin/caffeinate", "-i", "-m"};
}

}  // namespace platform
