#pragma once
// Starting the agent in a window: its launch line is typed into the pane's
// shell and submitted. Nothing a user left on that shell's line may become
// part of the line, or the shell would run the two glued together (an
// unsubmitted "rm -rf ./build/" followed by "cd ~/code …" deletes ~/code).
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

// Types `line` into the active pane of `target` and presses Enter, with
// "C-u" first in the same command: text waiting on the line is cleared
// (by the line editor, or by the terminal before the shell reads), and no
// other client's keys can come between the clearing and the line.
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> type_launch_line(std::string target, std::string line);

// For a pane whose shell someone may have used (a tab that fell back to a
// bare shell): the shell is replaced by a fresh one first (respawn-pane -k,
// its environment given `env`, "NAME=value" each), which drops whatever
// it held: text on its line, a quoted or continued line waiting for its
// end. Then the line is typed as above, after the pause the new shell
// needs to draw its prompt. The result of the step that failed, else of
// the typing.
boost::asio::awaitable<std::expected<CommandOutput, RpcError>> launch_in_fresh_shell(std::string target,
                                                                                    std::vector<std::string> env,
                                                                                    std::string line);

}  // namespace rpc_engine::terminal
