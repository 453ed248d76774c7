#pragma once
// The tab snapshot file: the session's windows with what it takes to bring
// each back after a reboot.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rpc_engine::persist {

struct PersistedWindow {
  std::int64_t index = 0;
  std::string name;
  bool raw = false;
  std::optional<std::string> claude_session_id;
  std::string cwd;
  std::string saved_ts;
  // A saved tab no start makes on its own: it came from an earlier
  // version's file, which may name a window of the user's and a
  // conversation the window does not own. It is listed to the phone as not
  // running until the user starts it (in its folder, resuming nothing) or
  // closes it. Written only when set.
  bool waits_for_user = false;
  bool operator==(const PersistedWindow&) const = default;
};

// The "format" this version writes. Files without it were written by
// earlier versions, which saved every window of the session (the user's
// own shells too), each with the newest conversation of its folder that no
// other window owned: such a file cannot tell a tab from a user's window,
// nor a tab's own conversation from another's.
inline constexpr std::int64_t kTabsFileFormat = 2;

struct PersistedTabs {
  std::string session;
  std::vector<PersistedWindow> windows;
  // Read from a file without "format" (or an older one): an earlier
  // version's. What this version writes always carries kTabsFileFormat.
  bool from_earlier_version = false;
  bool operator==(const PersistedTabs&) const = default;
};

struct TabsIoError {
  std::string text;
  const std::string& message() const { return text; }
};

// TIVRA_TABS_FILE when set and not empty, else $HOME/.claude/tivra-tabs.json,
// else none (nothing is saved or restored).
std::optional<std::filesystem::path> tabs_file();

// Pretty JSON, two spaces, members in declaration order ("format" after
// "session", "waits_for_user" only on a window that waits), no final line
// feed.
std::string tabs_to_json(const PersistedTabs& tabs);
std::expected<PersistedTabs, std::string> tabs_from_json(std::string_view text);

// Atomic replace, file mode 0600; missing parent folders are created.
// Once the program is uninstalled nothing is written (and that is no
// failure): the uninstall removed the file for good.
std::expected<void, TabsIoError> write_tabs(const std::filesystem::path& path, const PersistedTabs& tabs);
// Nothing for a missing file (silently), an unreadable or corrupt one
// (logged).
std::optional<PersistedTabs> read_tabs(const std::filesystem::path& path);

// After a restore that lost windows, the next write first keeps the file
// it replaces as "<file>.prev", once.
void keep_previous_tabs_on_next_write();

}  // namespace rpc_engine::persist
