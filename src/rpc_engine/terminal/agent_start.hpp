#pragma once
// Starting the agent in a window: its launch line is typed into the pane's
// shell and submitted. Nothing a user left on that shell's line may become
// part of the line, or the shell would run the two glued together (an
// unsubmitted "rm -rf ./build/" followed by "cd ~/code …" deletes ~/code).
//
// A user may split a tab: the pane the agent was started in is recorded on
// its window (kAgentPaneOption), so a later respawn (the reconciler's
// relaunch, makeRaw) acts on that pane alone and never on the user's.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

inline constexpr const char* kAgentPaneOption = "@tivra_agent_pane";
// Set on a window once its agent was seen running in its agent pane (by
// the snapshot): a launched tab that never got that far is still the tab
// the tabs file saved.
inline constexpr const char* kAgentRanOption = "@tivra_agent_ran";
// list-panes format read by agent_pane_in_listing.
inline constexpr const char* kAgentPaneListFormat = "#{pane_id}\t#{pane_pid}\t#{@tivra_agent_pane}";

struct AgentPane {
  std::string id;  // "%N"
  std::int64_t pid = 0;
  bool operator==(const AgentPane&) const = default;
};

// From a window's list-panes output in kAgentPaneListFormat: the recorded
// agent pane while it is still one of the window's panes. On a window with
// no record (made by an earlier version, which always started the agent in
// a window's first pane): the only pane, else the oldest (the lowest id:
// tmux never reuses one). Nothing when the recorded pane is gone, however
// many panes are left (the agent's pane was closed: every pane left is the
// user's), or the listing names no pane.
std::optional<AgentPane> agent_pane_in_listing(std::string_view listing);
// The same rule on a window's pane ids ("%N", in any order) and its
// recorded agent pane (empty when none): the index of the agent's pane in
// `panes`, or nothing.
std::optional<std::size_t> agent_pane_among(const std::vector<std::string_view>& panes, std::string_view recorded);
// The same, asking tmux; nothing when tmux failed as well.
boost::asio::awaitable<std::optional<AgentPane>> agent_pane(std::string window_target);

// The tmux commands (joined by ";" into one tmux run) that type `line`
// into the active pane of `target` (or the pane `target` names) and press
// Enter, with "C-u" first: text waiting on the line is cleared (by the line
// editor, or by the terminal before the shell reads), and no other
// client's keys can come between the clearing and the line. Before the
// keys, the pane leaves any mode it shows: keys sent to a pane in a mode
// go to the mode, never to the shell, and tmux opens a new server's first
// pane in view-mode to show the lines of the user's ~/.tmux.conf it
// refused (an option it no longer knows, a typo). Then, only once the keys
// are in, that pane is recorded as the window's agent pane. tmux runs a
// command list as one piece, so a window holds the record exactly when its
// launch line reached its shell, however this program ends: the record is
// how a later start tells a tab whose agent was started from one that was
// left before its launch.
std::vector<std::string> launch_line_commands(const std::string& target, std::string line);
// Runs launch_line_commands.
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> type_launch_line(std::string target, std::string line);

// For a pane whose shell someone may have used (a tab that fell back to a
// bare shell) and that holds nothing of the user's: the shell is replaced
// by a fresh one first (respawn-pane -k on exactly `pane`, its environment
// given `env`, "NAME=value" each), which drops whatever it held: text on
// its line, a quoted or continued line waiting for its end. Then the line
// is typed as above, after the pause the new shell needs to draw its
// prompt. The result of the step that failed, else of the typing.
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> launch_in_fresh_shell(std::string pane,
                                                                                    std::vector<std::string> env,
                                                                                    std::string line);

}  // namespace rpc_engine::terminal
