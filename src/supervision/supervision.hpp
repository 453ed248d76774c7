#pragma once
// Keep-running: the setting in supervision.json, the login item that
// follows it, and the decision at exit whether to open the application
// again. The decision fails closed: a user's quit, an operator's kill
// switch, a crash loop or any doubt about them keep the program stopped.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "supervision/deliberate_quit.hpp"

namespace supervision {

struct SupervisionSetting {
  bool keep_alive = true;
  std::optional<std::string> login_item_error;
};

std::optional<std::filesystem::path> setting_path();        // .../Tivra/supervision.json
std::optional<std::filesystem::path> crash_history_path();  // .../Tivra/supervision-crashes.json

// Keep-running is on unless the file says otherwise.
SupervisionSetting load_setting();
// Saves the flag, brings the login item in line (its failure is the
// reply's `login_item_error`), and clears (on) or sets (off) the user-quit flag.
SupervisionSetting set_keep_alive_inner(bool enabled);
// The saved flag; the login item is brought in line on every read.
SupervisionSetting get_keep_alive_setting();
// At launch: registers or removes the login item per the saved flag.
void apply_persisted_on_launch();
// At exit: opens the application again after an unexpected exit, unless
// any rule says stay stopped.
void relaunch_on_exit_if_crashed();

// The login item and the bundle, as the platform provides them (macOS:
// System Events driven by osascript; Linux: an XDG autostart entry). The
// error is the text for the user; failures are logged.
std::expected<void, std::string> register_login_item();
std::expected<void, std::string> unregister_login_item();
std::optional<std::filesystem::path> app_bundle_path();

// The crash-loop breaker's bookkeeping: keeps the entries of the last 60
// seconds and appends `now`. Exposed for tests.
std::vector<std::uint64_t> crash_history_after(const std::vector<std::uint64_t>& history, std::uint64_t now);
inline constexpr std::uint64_t CRASH_WINDOW_SECS = 60;
inline constexpr std::size_t CRASH_TRIP_COUNT = 5;

}  // namespace supervision
