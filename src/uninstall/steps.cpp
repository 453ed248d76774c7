#include "uninstall/steps.hpp"

#include <sys/stat.h>

#include "app_state/paths.hpp"
#include "connectors/token_export.hpp"
#include "keystore/backend.hpp"
#include "keystore/keystore.hpp"
#include "platform/bridge_agent.hpp"
#include "uninstall/home.hpp"
#include "uninstall/removal.hpp"

namespace uninstall {
namespace fs = std::filesystem;
namespace {

fs::path support_under(const fs::path& home) { return home / "Library/Application Support/Tivra"; }

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::size_t count_folders(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) ++n;
  return n;
}

}  // namespace

UninstallStep relay_deregister(const std::string& notice) {
  const std::string name = "relay-deregister";
  // The key store's folder follows HOME; without one it would be a
  // folder relative to wherever the program was started.
  if (auto home = resolve_home(); !home) return {name, false, notice + "; resolve keystore: " + home.error()};
  if (auto peer = keystore::backend::delete_record(keystore::PEER_RECORD); !peer)
    return {name, false, notice + "; but clear_peer failed: " + peer.error().message()};
  if (auto pair = keystore::backend::delete_record(keystore::KEYPAIR_RECORD); !pair)
    return {name, false, notice + "; peer cleared but identity keypair delete failed: " + pair.error().message()};
  return {name, true, notice + "; local peer + identity keypair destroyed"};
}

UninstallStep remove_bridge_launchagent(const Bootout& bootout) {
  const std::string name = "bridge-launchagent";
  auto home = resolve_home();
  if (!home) return {name, false, "resolve plist: " + home.error()};
  const std::string label(kBridgeLabel);
  const fs::path plist = *home / "Library/LaunchAgents" / (label + ".plist");
  std::string note = bootout(label, plist);
  UninstallStep removed = remove_file(name, plist);
  removed.detail = note + "; " + removed.detail;
  return removed;
}

std::vector<UninstallStep> remove_provisioned_artifacts() {
  std::vector<UninstallStep> steps;
  auto home = resolve_home();
  if (home)
    steps.push_back(remove_dir("bridge-venv", support_under(*home) / "bridge-venv"));
  else
    steps.push_back({"bridge-venv", false, "resolve venv: " + home.error()});

  // The data folder is only trusted when it hangs off a usable HOME.
  const fs::path data = app_state::data_dir_for_db();
  const bool data_usable = home && data.is_absolute();
  auto data_step = [&](const char* step, const char* entry, bool folder) -> UninstallStep {
    if (!data_usable)
      return {step, false, "resolve data folder: " + (home ? "not an absolute path: " + data.string() : home.error())};
    return folder ? remove_dir(step, data / entry) : remove_file(step, data / entry);
  };
  steps.push_back(data_step("python-runtime", "python", true));
  steps.push_back(data_step("tmux-runtime", "tmux", true));
  steps.push_back(data_step("sessions-db", "sessions.db", false));

  if (home_is_set()) {
    if (home) {
      steps.push_back(remove_dir("tivra-app-support", support_under(*home)));
      steps.push_back(remove_dir("tivra-db-root", data));
      steps.push_back(remove_file("identity-reset-marker", *home / keystore::IDENTITY_RESET_MARKER));
    } else {
      for (const char* step : {"tivra-app-support", "tivra-db-root", "identity-reset-marker"})
        steps.push_back({step, false, "resolve HOME: " + home.error()});
    }
  }
  return steps;
}

UninstallStep remove_supervision_login_item(const UnregisterLoginItem& unregister) {
  const std::string name = "supervision-login-item";
  auto login_item = unregister();
  if (auto home = resolve_home()) {
    const fs::path toggle = support_under(*home) / "supervision.json";
    if (exists_following_links(toggle)) {
      std::error_code ec;
      fs::remove(toggle, ec);
      if (ec) return {name, false, "removed Login Item; toggle " + toggle.string() + " remove failed: " + ec.message()};
    }
  }
  if (login_item) return {name, true, "removed Tivra Login Item + keep-alive toggle (if present)"};
  return {name, false, "keep-alive toggle removed, but the Login Item may remain: " + login_item.error()};
}

UninstallStep purge_bridge_tokens() {
  const std::string name = "bridge-connector-tokens";
  auto bridge = connectors::token_export::bridge_home();
  if (!bridge) return {name, false, "resolve bridge folder: environment variable not found"};
  if (!bridge->is_absolute()) return {name, false, "resolve bridge folder: not an absolute path: " + bridge->string()};
  const fs::path tokens = *bridge / "connector-tokens";
  const std::size_t pairs = count_folders(tokens);
  UninstallStep step = remove_dir(name, tokens);
  if (step.ok && pairs > 0)
    step.detail += " (token copies of " + std::to_string(pairs) + (pairs == 1 ? " paired phone)" : " paired phones)");
  step.detail += "; kept the rest of " + bridge->string() + "; " + platform::keychain_items_note();
  return step;
}

}  // namespace uninstall
