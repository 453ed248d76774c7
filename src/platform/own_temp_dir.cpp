#include "platform/user_temp_dir.hpp"
#include "tivra_base/env.hpp"

namespace platform {

std::optional<std::filesystem::path> own_temp_dir() {
  if (auto tmp = tivra_base::env_non_empty("TMPDIR")) return std::filesystem::path(*tmp);
  return user_temp_dir();
}

}  // namespace platform
