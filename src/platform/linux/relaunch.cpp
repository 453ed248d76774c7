#include "platform/relaunch.hpp"

namespace platform {

std::optional<std::filesystem::path> app_bundle_path() { return std::nullopt; }

std::expected<void, std::string> open_application(const std::filesystem::path&) {
  return std::unexpected(std::string("relaunching is not available on this system"));
}

}  // namespace platform
