#include "rpc_engine/terminal/live_tab.hpp"

#include <future>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"

namespace rpc_engine::terminal {

boost::asio::awaitable<bool> session_has_live_tiv_tab() {
  std::optional<std::vector<TivWindow>> windows = co_await enumerate_tiv_windows(session());
  if (!windows || windows->empty()) co_return false;
  for (const auto& w : *windows) {
    if (tiv_window_in_grace(w.window_id)) co_return true;
    std::string target = w.window_id;
    if (co_await tiv_window_liveness(std::move(target)) == TivLiveness::Live) co_return true;
  }
  co_return false;
}

bool session_has_live_tiv_tab_blocking() {
  // A private loop on this thread: the tmux children run on threads of
  // their own and resume it.
  boost::asio::io_context io;
  auto answer = boost::asio::co_spawn(io, session_has_live_tiv_tab(), boost::asio::use_future);
  io.run();
  try {
    return answer.get();
  } catch (...) {
    return false;
  }
}

}  // namespace rpc_engine::terminal
