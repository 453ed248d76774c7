// Creating the session on demand and seeding its first window with the
// agent. The window's tag and launch line go in the command list that makes
// the session; later commands name the window by its id, since an index
// read earlier can name another window once something inserts one.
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
#include "rpc_engine/terminal/tab_mark.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_start.hpp"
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

}  // namespace

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

namespace {

// The session the seed's timed-out list made after all, with its one
// window launched, or launched now when the list was cut right after the
// making (the options the session needs come first, as in the list).
// False when tmux shows no window that attempt made.
boost::asio::awaitable<bool> seed_made_late(std::string s, TabAttempt attempt) {
  std::string listing_session = s;
  auto late = co_await window_made_late(std::move(listing_session), std::move(attempt));
  if (!late.window) co_return false;
  const auto& window = *late.window;
  const std::string shown = window_target(s, window.index);
  auto rest = command_list({keep_session_command(s),
                            keep_server_command(),
                            {"set-option", "-g", "automatic-rename", "off"},
                            {"set-option", "-g", "allow-rename", "off"},
                            launch_line_commands(window.id, restore_claude_launch_cmd("", std::nullopt, false)),
                            tab_kind_command(window.id, false)});
  if (!co_await finish_window_made_late(window, std::move(rest))) co_return false;
  persist::keep_previous_tabs_on_next_write();
  tivra_base::logf("[tivra-relay] seed: first Claude tab launched in {} (tmux answered late)", shown);
  mark_tiv_window_seeded(window.id, false);
  co_return true;
}

// A new session with one seeded tab; false when another creation won the
// race and the session exists already. The session, the options it needs,
// the tag and the launch line are one tmux command list: a start that ends
// anywhere leaves either no session or one whose tab is tagged and launched.
boost::asio::awaitable<std::expected<bool, RpcError>> make_seeded_session(std::string s) {
  const std::string home = tivra_base::env_get("HOME").value_or("/");
  // The new session's only window is its current one, which "=S:" names.
  const std::string first = session_window_target(s);
  // tmux takes "-e" on new-session only from 3.2 on, and the program runs
  // with 3.1: the attempt is marked on the window alone.
  auto attempt = begin_tab_attempt(false);
  auto list = command_list({{"new-session", "-d", "-P", "-F", kNewWindowFormat, "-s", s, "-c", home, "-x", "200",
                             "-y", "50"},
                            tab_mark_command(first, attempt),
                            keep_session_command(s),
                            keep_server_command(),
                            {"set-option", "-g", "automatic-rename", "off"},
                            {"set-option", "-g", "allow-rename", "off"},
                            launch_line_commands(first, restore_claude_launch_cmd("", std::nullopt, false)),
                            tab_kind_command(first, false)});
  auto ran = co_await run_window_start(std::move(list));
  end_tab_attempt(attempt);
  if (!ran && ran.error().text == kTmuxTimeout) {
    // No answer in time is no answer: the session is looked for before
    // anything reports it missing, which would have a second tab made
    // beside the one tmux made late.
    std::string late_session = s;
    if (co_await seed_made_late(std::move(late_session), attempt)) co_return true;
  }
  if (!ran) co_return std::unexpected(step_error(ran.error(), "tmux new-session failed: "));
  if (!ran->window) {
    if (ran->all_ran) {
      // Made, but its answer did not parse: the listing names it.
      std::string listing_session = s;
      ran->window = co_await first_session_window(std::move(listing_session));
    } else if (is_duplicate_session_error(ran->error)) {
      tivra_base::logf("[tivra-relay] ensure_session: new-session reported a duplicate (race with a concurrent "
                       "create) — session '{}' exists, treating as success",
                       s);
      co_return false;
    } else {
      co_return std::unexpected(RpcError::internal("tmux new-session exited non-zero: " + ran->error));
    }
  }
  // Made without the saved tabs (no file, none readable, none could be
  // restored): the file the first snapshot replaces is kept beside it.
  persist::keep_previous_tabs_on_next_write();
  if (!ran->window) {
    tivra_base::logf(
        "[tivra-relay] seed: could not resolve first window index of new session '{}' — its tab is launched but not "
        "recorded as seeded",
        s);
    co_return true;
  }
  const std::string shown = window_target(s, ran->window->index);
  // Reported made only once the session shows it: tmux may have ended it
  // as soon as the list that made it was done.
  std::string gone_session = s;
  if (auto gone = co_await made_window_gone(std::move(gone_session), ran->window->id)) {
    tivra_base::logf("[tivra-relay] seed: no first Claude tab: {}", *gone);
    co_return std::unexpected(RpcError::internal(*gone));
  }
  bool launched = ran->all_ran;
  if (!ran->all_ran) {
    std::string state_session = s;
    auto now = co_await window_start_state(std::move(state_session), ran->window->id, false);
    launched = now && now->launched;
    if (now && !now->marked)
      tivra_base::logf("[tivra-relay] seed: @tivra_tiv_tab set failed on {}: {} — env marker on the launch line is "
                       "the fallback",
                       shown, ran->error);
  }
  if (launched)
    tivra_base::logf("[tivra-relay] seed: first Claude tab launched in {}", shown);
  else
    tivra_base::logf("[tivra-relay] seed: claude launch send-keys failed in {}: {} — bare shell remains (a visible "
                     "tab, just no Claude yet)",
                     shown, ran->error);
  mark_tiv_window_seeded(ran->window->id, false);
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
    // Tivra is quitting: no fresh tab takes the saved tabs' place.
    if (restored && restored->stopped)
      co_return std::unexpected(RpcError::internal("tmux session not made: Tivra is quitting"));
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
