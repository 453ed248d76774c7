#pragma once
// tmux.windows: every window of the session in tmux order, each with its
// title, working/idle state and any permission card waiting in it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_engine/tab_title/transcript_choice.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::terminal {

// The window name goes last: a tab inside a name can then only lengthen
// the name, never shift the fields after it.
inline constexpr const char* kListingFormat =
    "#{window_index}\t#{window_active}\t#{pane_current_command}\t#{b:pane_current_path}\t#{pane_pid}\t#{window_id}\t#{@"
    "raw}\t#{pid}.#{start_time}\t#{window_name}";

struct ListedWindow {
  std::int64_t index = 0;
  std::string name;
  bool active = false;
  std::string command;
  std::string cwd;
  std::int64_t pane_pid = 0;
  std::string window_id;
  std::string server;  // the tmux server's tag (tivra_base::tmux_server)
  bool raw = false;
  bool suppress_card = false;
};

// Only trailing line ends are stripped from the output, so the last line
// keeps its empty fields like every other line.
std::vector<ListedWindow> parse_window_listing(std::string_view output);

// ("working" or "idle", seconds since the transcript changed).
std::pair<std::string, std::int64_t> native_session_status(std::int64_t pane_pid);

// The record of one window (blocking: title, status, pane capture, card).
// `live` is the request's one live-window listing for the titles.
tivra_base::Json window_record(const ListedWindow& w, const tab_title::LiveWindows* live = nullptr);

}  // namespace rpc_engine::terminal
