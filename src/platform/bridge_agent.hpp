#pragma once
// Stopping the memory bridge's per-user background job before its job
// file is removed. macOS: `launchctl bootout gui/<uid> <plist>`; this
// system has no such job, so the Linux form only says so. Never fails:
// the text is a note for the uninstall report. Blocking.
#include <filesystem>
#include <string>

namespace platform {

std::string bootout_bridge_agent(const std::string& label, const std::filesystem::path& plist);

// Where the connectors' keychain items live and whether uninstall leaves
// them in place: one sentence for the uninstall report.
std::string keychain_items_note();

}  // namespace platform
