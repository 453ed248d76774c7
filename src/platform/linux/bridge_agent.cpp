// No launch agent exists on Linux; the connectors' generic passwords are
// files under the application support folder, which uninstall removes.
#include "platform/bridge_agent.hpp"

namespace platform {

std::string bootout_bridge_agent(const std::string& label, const std::filesystem::path&) {
  return "no launch agents on this system \u2014 " + label + " bootout skipped (no-op)";
}

std::string keychain_items_note() {
  return "the connectors' keychain items (provider API keys, Slack app credentials) are files in the application "
         "support folder's keychain folder on this system and go with it";
}

}  // namespace platform
