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
  bool operator==(const PersistedWindow&) const = default;
};

struct PersistedTabs {
  std::string session;
  std::vector<PersistedWindow> windows;
  bool operator==(const PersistedTabs&) const = default;
};

struct TabsIoError {
  std::string text;
  const std::string& message() const { return text; }
};

// TIVRA_TABS_FILE when set and not empty, else $HOME/.claude/tivra-tabs.json,
// else none (nothing is saved or restored).
std::optional<std::filesystem::path> tabs_file();

// Pretty JSON, two spaces, members in declaration order, no final line feed.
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
