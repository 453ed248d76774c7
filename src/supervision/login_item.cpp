#include "platform/login_item.hpp"
#include "platform/relaunch.hpp"
#include "supervision/supervision.hpp"

namespace supervision {

std::expected<void, std::string> register_login_item() { return platform::register_login_item(); }

std::expected<void, std::string> unregister_login_item() { return platform::unregister_login_item(); }

std::optional<std::filesystem::path> app_bundle_path() { return platform::app_bundle_path(); }

}  // namespace supervision
