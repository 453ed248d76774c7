#pragma once
// The steps of uninstall, each one report line. Every failure stays in
// its own step; none stops the others.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "uninstall/report.hpp"

namespace uninstall {

inline constexpr std::string_view kBridgeLabel = "com.korvend.tivra-bridge";

// "relay-deregister": the pairing's two key store entries go, the peer
// record first; `notice` is the phone notification's outcome text.
UninstallStep relay_deregister(const std::string& notice);

// "bridge-launchagent": stops the bridge's background job (`bootout`
// gives its note) and removes its job file.
using Bootout = std::function<std::string(const std::string& label, const std::filesystem::path& plist)>;
UninstallStep remove_bridge_launchagent(const Bootout& bootout);

// "bridge-venv", "python-runtime", "tmux-runtime", "sessions-db", and with
// HOME set "tivra-app-support", "tivra-db-root", "identity-reset-marker".
std::vector<UninstallStep> remove_provisioned_artifacts();

// "supervision-login-item": the login item and the keep-running file.
using UnregisterLoginItem = std::function<std::expected<void, std::string>()>;
UninstallStep remove_supervision_login_item(const UnregisterLoginItem& unregister);

// "bridge-connector-tokens": the plain token copies kept for the memory
// bridge, every paired phone's folder; the rest of the bridge folder
// stays. The detail says what stays, the keychain items included.
UninstallStep purge_bridge_tokens();

}  // namespace uninstall
