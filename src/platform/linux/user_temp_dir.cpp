#include "platform/user_temp_dir.hpp"

namespace platform {

std::optional<std::filesystem::path> user_temp_dir() { return std::nullopt; }

}  // namespace platform
