#pragma once
// Taking the tab snapshot: the session's windows as tmux lists them, each
// with the agent session to resume, written over the tabs file. A failed
// or doubtful listing never overwrites the file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/persist/tab_start.hpp"
#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/tab_title/window_key.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"

namespace rpc_engine::persist {

// The listing's fields: index, name, pane process id, raw flag, window id,
// the tmux server's tag, the session the desktop resumed in the window
// (kResumedSessionOption), the tiv tag, the recorded agent pane, the
// number of panes, the active pane's id, current command, lines scrolled
// off and cursor line, whether its agent was seen running, the attempt
// that made it (terminal::kTabMarkOption), and the pane's folder (last: it
// may hold anything), each followed by a mark made afresh for every
// snapshot.
// A window name or a folder may hold tabs and line feeds (tmux prints them
// as they are); a mark they cannot know keeps such text inside its field,
// so it can never end a window's record or make up another one.
inline constexpr std::size_t kSnapshotFields = 17;
std::string snapshot_mark();
std::string snapshot_format(std::string_view mark);
inline constexpr const char* kEnumerationErrorText = "tmux enumeration errored; persistence file left unchanged";

// Serialises snapshots (held from the listing until the file is in place).
terminal::AsyncMutex& write_lock();

boost::asio::awaitable<std::expected<void, TabsIoError>> snapshot();
// Starts a snapshot on the relay runtime and returns at once; a failure is
// logged as a warning.
void snapshot_after_mutation();

// true/false from "has-session"; the error text when tmux did not run.
boost::asio::awaitable<std::expected<bool, std::string>> session_live(std::string session_name);

// The session's windows by index, each with the key the hook's pane-session
// map knows it by (window id and the tmux server's tag).
using WindowKeysByIndex = std::map<std::int64_t, tab_title::WindowKey>;
// The session the desktop resumed in each window, by index (only windows
// that have one).
using ResumedByIndex = std::map<std::int64_t, std::string>;
// What tmux says of each window and its active pane, by index.
using WindowStatesByIndex = std::map<std::int64_t, WindowState>;

// The windows of a "list-windows" output in snapshot_format(mark), without
// the resume ids. A record whose first field is not an index is skipped; a
// folder holding a control character is left out (empty `cwd`). Nothing
// when the output does not have the format's shape (a record without its
// marked fields, text after them): that listing is not to be saved.
// `keys`, when given, gets each window's usable key; `resumed` each
// window's resumed session; `states` each window's state.
std::optional<std::vector<PersistedWindow>> parse_snapshot_listing(std::string_view listing, std::string_view mark,
                                                                   const std::string& saved_ts,
                                                                   WindowKeysByIndex* keys = nullptr,
                                                                   ResumedByIndex* resumed = nullptr,
                                                                   WindowStatesByIndex* states = nullptr);

// The session's windows as parse_snapshot_listing reads them (the caller
// holds the session guard, or does not need it); nothing when tmux failed
// or its answer had not the listing's shape. With `shells`, the shell facts
// of the windows that bear no mark of ours are read too
// (terminal::read_shell_facts), off the runtime's threads.
boost::asio::awaitable<std::optional<WindowStatesByIndex>> list_window_states(std::string session_name,
                                                                              bool shells = false);

// The windows of `windows` whose tab's agent never ran (tab_start: left
// before its launch, or launched and never seen running) keep the tab as
// `before` (the tabs file being replaced) saved it: its folder, its
// conversation and its kind, until the agent runs. From an earlier
// version's file the conversation is only the one the window itself was
// to resume (its kResumedSessionOption).
std::map<std::int64_t, PersistedWindow> tabs_waiting_for_their_agent(const std::vector<PersistedWindow>& windows,
                                                                     const WindowStatesByIndex& states,
                                                                     const PersistedTabs& before);

}  // namespace rpc_engine::persist
