#pragma once
// tmux.windows: every window of the session in tmux order, each with its
// title, working/idle state and any permission card waiting in it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_engine/tab_title/transcript_choice.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::terminal {

// The listing's fields, each followed by a mark made afresh for every
// listing (marked_fields.hpp): a window name, a pane's command and its
// folder may hold tabs and line feeds, and none can end a window's record,
// shift a field or make up a window carrying another window's id.
inline constexpr std::size_t kListingFields = 9;
std::string listing_format(std::string_view mark);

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

// The windows of a "list-windows" output in listing_format(mark); nothing
// when the output has not the format's shape. A record whose index is not
// a number is left out.
std::optional<std::vector<ListedWindow>> parse_window_listing(std::string_view output, std::string_view mark);

// ("working" or "idle", seconds since the window's own transcript changed);
// "idle" and 0 when the window's session cannot be told.
std::pair<std::string, std::int64_t> native_session_status(const tab_title::WindowKey& window, std::int64_t pane_pid);

// The record of one window (blocking: title, status, pane capture, card).
// `live` is the request's one live-window listing for the titles.
tivra_base::Json window_record(const ListedWindow& w, const tab_title::LiveWindows* live = nullptr);

}  // namespace rpc_engine::terminal
