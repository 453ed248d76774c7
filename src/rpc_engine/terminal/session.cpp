// Creating the session on demand and seeding its first window with the
// agent. Follow-up commands target the new window by its id: an index read
// earlier can name another window once something inserts one.
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rpc_engine/persist/restore.hpp"
#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/terminal/agent_gate.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/session_seed.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"

namespace rpc_engine::terminal {
namespace {

constexpr std::string_view kSpawnPrefix = "tmux spawn failed: ";

// "tmux timeout" stays; a start failure gets the step's own wording.
RpcError step_error(const RpcError& e, std::string_view step) {
  if (e.text.rfind(kSpawnPrefix, 0) == 0)
    return RpcError::internal(std::string(step) + e.text.substr(kSpawnPrefix.size()));
  return e;
}

std::string failure_reason(const std::expected<CommandOutput, RpcError>& ran) {
  if (!ran) return ran.error().text.rfind(kSpawnPrefix, 0) == 0 ? ran.error().text.substr(kSpawnPrefix.size())
                                                                 : ran.error().text;
  return ran->stderr_trimmed();
}

}  // namespace

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> seed_first_claude_tab(std::string session_name, std::optional<NewWindow> made) {
  if (!made) {
    // Without its id the window cannot be named exactly; a missing index
    // would be read as some other window's name.
    std::string listing_session = session_name;
    made = co_await first_session_window(std::move(listing_session));
  }
  if (!made) {
    tivra_base::logf(
        "[tivra-relay] seed: could not resolve first window index of new session '{}' — leaving the bare shell (still "
        "a visible tab)",
        session_name);
    co_return;
  }
  const std::string shown = window_target(session_name, made->index);
  const std::string target = made->id;

  std::vector<std::string> tag{"set-option", "-w", "-t", target, "@tivra_tiv_tab", "1"};
  auto tagged = co_await run_tmux(std::move(tag));
  if (tagged && !tagged->success())
    tivra_base::logf("[tivra-relay] seed: @tivra_tiv_tab set failed on {}: {} — env marker on the launch line is the "
                     "fallback",
                     shown, tagged->stderr_trimmed());
  co_await pause_for(kSeedPause);

  std::string launch_target = target;
  auto sent = co_await type_launch_line(std::move(launch_target), restore_claude_launch_cmd("", std::nullopt, false));
  if (sent && sent->success())
    tivra_base::logf("[tivra-relay] seed: first Claude tab launched in {}", shown);
  else
    tivra_base::logf("[tivra-relay] seed: claude launch send-keys failed in {}: {} — bare shell remains (a visible "
                     "tab, just no Claude yet)",
                     shown, failure_reason(sent));
  mark_tiv_window_seeded(target, false);
}

namespace {

// A new session with one seeded tab; false when another creation won the
// race and the session exists already.
boost::asio::awaitable<std::expected<bool, RpcError>> make_seeded_session(std::string s) {
  const std::string home = tivra_base::env_get("HOME").value_or("/");
  std::vector<std::string> make{"new-session", "-d", "-P", "-F", kNewWindowFormat, "-s", s, "-c", home,
                                "-x",          "200", "-y", "50"};
  auto made = co_await run_tmux(std::move(make));
  if (!made) co_return std::unexpected(step_error(made.error(), "tmux new-session failed: "));
  if (!made->success()) {
    if (!is_duplicate_session_error(made->stderr_text()))
      co_return std::unexpected(RpcError::internal("tmux new-session exited non-zero: " + made->stderr_trimmed()));
    tivra_base::logf("[tivra-relay] ensure_session: new-session reported a duplicate (race with a concurrent "
                     "create) — session '{}' exists, treating as success",
                     s);
    co_return false;
  }
  // Made without the saved tabs (no file, none readable, none could be
  // restored): the file the first snapshot replaces is kept beside it.
  persist::keep_previous_tabs_on_next_write();
  auto first = parse_new_window(made->out);
  co_await seed_first_claude_tab(s, std::move(first));
  co_return true;
}

}  // namespace

boost::asio::awaitable<std::expected<bool, RpcError>> ensure_session_inner() {
  const std::string s = session();
  bool created = false;
  std::vector<std::string> probe{"has-session", "-t", session_target(s)};
  auto present = co_await run_tmux(std::move(probe));
  if (!present) co_return std::unexpected(step_error(present.error(), "tmux has-session failed: "));
  if (!present->success()) {
    // A new session's first window starts the agent at once: no session is
    // made before that agent would be gated.
    if (auto refusal = agent_launch_refusal(false))
      co_return std::unexpected(RpcError::internal("tmux session not created: " + *refusal));
    // The session is missing while the program runs when its tmux server
    // ended (killed, out of memory, crashed): it comes back with the saved
    // tabs, as after a reboot. A fresh seeded tab instead would take a
    // saved tab's place, and the next snapshot would write that one tab
    // over the file.
    auto restored = co_await persist::restore_holding_guard();
    if (restored && restored->restored > 0) {
      tivra_base::logf("[tivra-relay] session '{}' was missing — made again from the saved tabs ({} restored)", s,
                       restored->restored);
      created = true;
    } else {
      auto made_fresh = co_await make_seeded_session(s);
      if (!made_fresh) co_return std::unexpected(made_fresh.error());
      created = *made_fresh;
    }
  }
  std::vector<std::string> opt1{"set-option", "-g", "automatic-rename", "off"};
  co_await run_tmux(std::move(opt1));
  std::vector<std::string> opt2{"set-option", "-g", "allow-rename", "off"};
  co_await run_tmux(std::move(opt2));
  co_return created;
}

boost::asio::awaitable<std::expected<void, RpcError>> ensure_session() {
  const auto presence = co_await has_session(session());
  if (presence == SessionPresence::Yes) co_return std::expected<void, RpcError>{};
  if (presence == SessionPresence::TimedOut) co_return std::unexpected(RpcError::internal(std::string(kTmuxTimeout)));
  auto lock = co_await session_guard().lock();
  auto inner = co_await ensure_session_inner();
  if (!inner) co_return std::unexpected(inner.error());
  co_return std::expected<void, RpcError>{};
}

}  // namespace rpc_engine::terminal
