#pragma once
// The session's tiv windows (tagged @tivra_tiv_tab = 1) and whether each
// still runs something other than a bare shell.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace rpc_engine::terminal {

struct TivWindow {
  std::int64_t window_index = 0;
  std::string window_id;
  bool operator==(const TivWindow&) const = default;
};

enum class TivLiveness { Live, BareShell, NoAnswer };

// A window made raw may still carry an old tiv tag: @raw wins.
inline constexpr const char* kTivListFormat = "#{window_index}\t#{window_id}\t#{@tivra_tiv_tab}\t#{@raw}";

// Tagged windows in tmux order; nothing when tmux failed.
boost::asio::awaitable<std::optional<std::vector<TivWindow>>> enumerate_tiv_windows(std::string session_name);
// `target`: a window id ("@N") or "session:index".
boost::asio::awaitable<TivLiveness> tiv_window_liveness(std::string target);

// Pure parts.
std::vector<TivWindow> parse_tiv_listing(std::string_view listing);
// list-panes in pane_commands_format(mark): each pane's command ends with
// the mark, so a name holding line feeds stays one pane's.
std::string pane_commands_format(std::string_view mark);
TivLiveness liveness_of_pane_commands(std::string_view pane_commands, std::string_view mark);
bool pane_command_is_bare_shell(std::string_view command);

}  // namespace rpc_engine::terminal
