#pragma once
// Making a tab and starting its agent in one tmux command list. A start of
// this program can end anywhere (a crash, Quit, SIGKILL, an update's
// relaunch); tmux runs a list as one piece, so after the command that
// makes the window nothing of it exists without its tag and its launch
// line: a tab is either not made at all or made and launched. Tagged by
// separate calls, an ended start would leave an untagged bare shell that
// the reconciler opens a second tab beside, the snapshot saves, and a
// later restore turns into an agent tab in a folder nobody chose.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/persist/tab_start.hpp"
#include "rpc_engine/terminal/tab_mark.hpp"
#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

// Sets the tab's kind on the window `target` names: "@raw" for a raw tab,
// "@tivra_tiv_tab" for a gated one, each "1".
std::vector<std::string> tab_kind_command(const std::string& target, bool raw);

// What one such list did: the window its "-P -F kNewWindowFormat" answer
// named, whether every command of the list ran, and its standard error.
struct StartedWindow {
  std::optional<NewWindow> window;
  bool all_ran = false;
  std::string error;
  bool ended_by_stop = false;  // the program's stop (a Quit) ended the run
};
// Runs the list; an RpcError when tmux did not run or did not finish.
boost::asio::awaitable<std::expected<StartedWindow, RpcError>> run_window_start(std::vector<std::string> list);

// A made window as the session lists it now.
struct WindowStartState {
  std::int64_t index = 0;
  bool launched = false;  // its launch line was typed (kAgentPaneOption is set)
  bool marked = false;    // its kind's tag is set
};
// Nothing when tmux failed or the session has no window of that id.
boost::asio::awaitable<std::optional<WindowStartState>> window_start_state(std::string session_name,
                                                                          std::string window_id, bool raw);

// After a command list that makes a window ran past its deadline, tmux
// has usually made the window anyway: a stalled server answers late, and
// a slow hook of the user's after the making holds the rest of the list,
// which is dropped when the call is ended. A look for the window
// `attempt` made (tab_mark.hpp): whether tmux answered it, and the window
// when tmux lists it. Any other window, one the user opened meanwhile
// included, is never taken for it.
struct LateLook {
  bool answered = false;
  std::optional<persist::WindowState> window;
};
boost::asio::awaitable<LateLook> window_made_late(std::string session_name, TabAttempt attempt);
// Such a window whose list was cut right after the making: no mark of
// ours, one pane, a bare shell still on its first line. What the list was
// to do next can be done by its id.
bool left_right_after_its_making(const persist::WindowState& window);
// The window an attempt made, once found: its agent was started by its
// list, or (when the list was cut right after the making) is started now
// by `rest`, the commands that followed the making, for the window's id.
// True when the agent was started, either way.
boost::asio::awaitable<bool> finish_window_made_late(persist::WindowState window, std::vector<std::string> rest);

}  // namespace rpc_engine::terminal
