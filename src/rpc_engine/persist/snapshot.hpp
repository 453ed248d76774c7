#pragma once
// Taking the tab snapshot: the session's windows as tmux lists them, each
// with the agent session to resume, written over the tabs file. A failed
// or doubtful listing never overwrites the file.
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"

namespace rpc_engine::persist {

inline constexpr const char* kSnapshotFormat =
    "#{window_index}\t#{window_name}\t#{pane_current_path}\t#{pane_pid}\t#{@raw}";
inline constexpr const char* kEnumerationErrorText = "tmux enumeration errored; persistence file left unchanged";

// Serialises snapshots (held from the listing until the file is in place).
terminal::AsyncMutex& write_lock();

boost::asio::awaitable<std::expected<void, TabsIoError>> snapshot();
// Starts a snapshot on the relay runtime and returns at once; a failure is
// logged as a warning.
void snapshot_after_mutation();

// true/false from "has-session"; the error text when tmux did not run.
boost::asio::awaitable<std::expected<bool, std::string>> session_live(std::string session_name);

// The windows of a "list-windows" output in kSnapshotFormat, without the
// resume ids; lines that do not parse are skipped.
std::vector<PersistedWindow> parse_snapshot_listing(std::string_view listing, const std::string& saved_ts);

}  // namespace rpc_engine::persist
