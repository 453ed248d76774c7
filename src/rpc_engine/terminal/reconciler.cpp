#include "rpc_engine/terminal/reconciler.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app_state/off_runtime.hpp"
#include "platform/process_children.hpp"
#include "rpc_engine/persist/restore.hpp"
#include "rpc_engine/terminal/agent_gate.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/session_seed.hpp"
#include "rpc_engine/terminal/tab_mark.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_start.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/child_groups.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"

namespace rpc_engine::terminal {
namespace {

std::mutex g_started_mu;
bool g_started = false;

}  // namespace

boost::asio::awaitable<SessionEnsured> ensure_session_for_reconcile(std::string session_name) {
  std::string first = session_name;
  if (co_await has_session(std::move(first)) == SessionPresence::Yes) co_return SessionEnsured::Present;
  auto lock = co_await session_guard().lock();
  std::string again = session_name;
  if (co_await has_session(std::move(again)) == SessionPresence::Yes) co_return SessionEnsured::Present;
  auto inner = co_await ensure_session_inner();
  if (!inner) {
    // Tivra is quitting: tmux is refused on purpose, which is no failure.
    if (!tivra_base::child_groups_stopping())
      tivra_base::logf("[tivra-reconciler] ensure_session failed this tick (non-fatal): {}", debug_form(inner.error()));
    co_return SessionEnsured::Failed;
  }
  co_return *inner ? SessionEnsured::Created : SessionEnsured::Present;
}

boost::asio::awaitable<std::optional<NewWindow>> seed_into_new_window(std::string session_name) {
  // Made, tagged and launched by one tmux command list: a tick cut short
  // never leaves an untagged bare shell, which the next tick would open a
  // second tab beside. Not "-d": the new window becomes the session's
  // current one, which "=S:" names for the rest of the list.
  const std::string made_window = session_window_target(session_name);
  auto kind_and_launch = [](const std::string& target) {
    return command_list({launch_line_commands(target, restore_claude_launch_cmd("", std::nullopt, false)),
                         tab_kind_command(target, false)});
  };
  auto attempt = begin_tab_attempt(true);
  std::vector<std::string> list{"new-window", "-P", "-F", kNewWindowFormat, "-t", made_window, "-e", "TIVRA_TIV_TAB=1",
                                "-e", ride1_config_dir_env()};
  for (auto& a : tab_mark_environment(attempt)) list.push_back(std::move(a));
  append_command(list, tab_mark_command(made_window, attempt));
  append_command(list, kind_and_launch(made_window));
  auto ran = co_await run_window_start(std::move(list));
  end_tab_attempt(attempt);
  if (!ran && ran.error().text == kTmuxTimeout) {
    // No answer in time is no answer: the window tmux made anyway (late,
    // or left right after its making by a slow hook of the user's) is the
    // tab, never a stray shell beside the next tick's.
    std::string late_session = session_name;
    auto late = co_await window_made_late(std::move(late_session), attempt);
    if (late.window && co_await finish_window_made_late(*late.window, kind_and_launch(late.window->id)))
      ran = StartedWindow{NewWindow{late.window->index, late.window->id}, true, "", false};
  }
  if (!ran) co_return std::nullopt;
  if (!ran->window) {
    if (!ran->all_ran) tivra_base::logf("[tivra-reconciler] new tiv window create failed: {}", ran->error);
    co_return std::nullopt;
  }
  if (!ran->all_ran) {
    // A command after the making failed: a window the listing shows
    // without its launch line is ended, never left as a bare shell.
    std::string state_session = session_name;
    auto now = co_await window_start_state(std::move(state_session), ran->window->id, false);
    if (!now || !now->launched) {
      if (now) {
        std::vector<std::string> kill{"kill-window", "-t", ran->window->id};
        co_await run_tmux(std::move(kill));
      }
      tivra_base::logf("[tivra-reconciler] new tiv window create failed: {}", ran->error);
      co_return std::nullopt;
    }
  }
  // Its agent is starting: no tick takes the bare shell it shows meanwhile
  // for a dead agent.
  mark_tiv_window_seeded(ran->window->id, false);
  co_return ran->window;
}

boost::asio::awaitable<ReconcileOutcome> reconcile_add_tiv_window(std::string session_name) {
  auto lock = co_await session_guard().lock();
  std::string listing_session = session_name;
  auto listed = co_await enumerate_tiv_windows(std::move(listing_session));
  if (!listed) co_return ReconcileOutcome::Ambiguous;
  if (!listed->empty()) {
    reset_tiv_add_guard();
    co_return ReconcileOutcome::NoAction;
  }
  if (tiv_add_recent()) co_return ReconcileOutcome::NoAction;
  if (tiv_add_capped()) {
    if (note_tiv_add_capped_once())
      tivra_base::logf("[tivra-reconciler] add-tiv-window CAPPED after {} consecutive opens that never became visible "
                       "in enumeration — refusing to open more (fork-bomb backstop). Will resume if an tiv window "
                       "reappears.",
                       kTivAddCap);
    co_return ReconcileOutcome::Capped;
  }
  std::string seed_session = session_name;
  auto made = co_await seed_into_new_window(std::move(seed_session));
  if (!made) co_return ReconcileOutcome::Ambiguous;
  note_tiv_window_added();
  tivra_base::logf("[tivra-reconciler] session '{}' had no tiv window — opened + seeded a new Claude tab at index {}",
                   session_name, made->index);
  co_return ReconcileOutcome::Added;
}

boost::asio::awaitable<void> relaunch_claude_in_tiv_window(std::string session_name, TivWindow window,
                                                           AgentPane pane) {
  const std::string shown = window_target(session_name, window.window_index);
  // The tab's shell was the user's to type in: the agent starts in a fresh
  // one, never after what was left on its line. Only the agent's own pane
  // is respawned, and only when its shell holds nothing of the user's.
  std::vector<std::string> env{"TIVRA_TIV_TAB=1", ride1_config_dir_env()};
  auto sent = co_await launch_in_fresh_shell(pane.id, std::move(env),
                                             restore_claude_launch_cmd("", std::nullopt, false));
  if (!sent)
    tivra_base::logf("[tivra-reconciler] re-launch send-keys failed in {}: {}", shown, debug_form(sent.error()));
  else if (!sent->success())
    tivra_base::logf("[tivra-reconciler] re-launch send-keys failed in {}: {}", shown, sent->stderr_trimmed());
  mark_tiv_window_seeded(window.window_id, true);
}

boost::asio::awaitable<std::optional<AgentPane>> clearable_agent_pane(std::string window_id) {
  // A shell that is idle may still hold the user's work: a program sent to
  // the background, one stopped with Ctrl-Z. Ending that shell would end
  // them, so only a shell with no child at all is cleared.
  auto pane = co_await agent_pane(std::move(window_id));
  if (!pane) co_return std::nullopt;
  std::vector<std::string> ask{"display-message", "-p", "-t", pane->id, "-F", "#{pane_current_command}"};
  auto command = co_await run_tmux(std::move(ask));
  if (!command || !command->success() || !pane_command_is_bare_shell(command->stdout_trimmed())) co_return std::nullopt;
  auto look = [pid = pane->pid] { return platform::process_has_children(pid); };
  auto unknown = [](const std::string&) { return std::optional<bool>(); };
  const auto children = co_await app_state::run_off_runtime<std::optional<bool>>(std::move(look), unknown);
  if (children != std::optional<bool>(false)) co_return std::nullopt;
  co_return pane;
}

boost::asio::awaitable<ReconcileOutcome> reconcile_reseed_dead_tiv(std::string session_name,
                                                                   std::vector<TivWindow> bare) {
  auto lock = co_await session_guard().lock();
  // The first bare window whose shell holds the user's work, if no window
  // can be cleared: the agent then starts in a new tab beside it.
  std::optional<TivWindow> kept;
  for (const auto& w : bare) {
    if (tiv_window_in_grace(w.window_id)) co_return ReconcileOutcome::NoAction;
    const auto attempts = tiv_window_attempts(w.window_id);
    if (attempts >= kRelaunchLimit) {
      if (note_gave_up_once(w.window_id))
        tivra_base::logf("[tivra-reconciler] giving up reseeding {} after {} attempts", w.window_id, kRelaunchLimit);
      continue;
    }
    std::string target = w.window_id;
    const auto again = co_await tiv_window_liveness(std::move(target));
    if (again == TivLiveness::Live) co_return ReconcileOutcome::NoAction;
    if (again == TivLiveness::NoAnswer) co_return ReconcileOutcome::Ambiguous;
    std::string pane_window = w.window_id;
    auto pane = co_await clearable_agent_pane(std::move(pane_window));
    if (!pane) {
      if (!kept) kept = w;
      continue;
    }
    tivra_base::logf("[tivra-reconciler] tiv window {} (index {}) has no live Claude — re-launching (attempt {})",
                     w.window_id, w.window_index, attempts + 1);
    std::string relaunch_session = session_name;
    TivWindow window = w;
    co_await relaunch_claude_in_tiv_window(std::move(relaunch_session), std::move(window), std::move(*pane));
    co_return ReconcileOutcome::Relaunched;
  }
  if (!kept) co_return ReconcileOutcome::Capped;
  tivra_base::logf("[tivra-reconciler] tiv window {} (index {}) has no live Claude — re-launching (attempt {})",
                   kept->window_id, kept->window_index, tiv_window_attempts(kept->window_id) + 1);
  std::string seed_session = session_name;
  auto made = co_await seed_into_new_window(std::move(seed_session));
  if (made)
    tivra_base::logf("[tivra-reconciler] tiv window {} keeps the user's jobs — the agent starts in a new tab at index {}",
                     kept->window_id, made->index);
  // Counted against the kept window, so a tab whose jobs outlive every
  // agent is given up on after the limit like any other.
  mark_tiv_window_seeded(kept->window_id, true);
  co_return ReconcileOutcome::Relaunched;
}

boost::asio::awaitable<ReconcileOutcome> reconcile_once() {
  // Every action of a tick may start the agent: none before its gate.
  if (agent_launch_refusal(false)) co_return ReconcileOutcome::LaunchRefused;
  const std::string s = session();
  std::string ensure_session_name = s;
  const auto ensured = co_await ensure_session_for_reconcile(std::move(ensure_session_name));
  if (ensured == SessionEnsured::Failed) co_return ReconcileOutcome::TmuxUnavailable;
  if (ensured == SessionEnsured::Created) co_return ReconcileOutcome::SessionCreated;
  // Saved tabs this process could not make come back here, not only at the
  // next start; a window a slow tmux made for one after all is found.
  co_await persist::retry_unmade_tabs();

  std::string list_session = s;
  auto listed = co_await enumerate_tiv_windows(std::move(list_session));
  if (!listed) co_return ReconcileOutcome::Ambiguous;
  if (listed->empty()) {
    std::string add_session = s;
    co_return co_await reconcile_add_tiv_window(std::move(add_session));
  }
  reset_tiv_add_guard();
  std::vector<TivWindow> bare;
  bool ambiguous = false;
  for (const auto& w : *listed) {
    if (tiv_window_in_grace(w.window_id)) co_return ReconcileOutcome::NoAction;
    std::string target = w.window_id;
    const auto live = co_await tiv_window_liveness(std::move(target));
    if (live == TivLiveness::Live) co_return ReconcileOutcome::NoAction;
    if (live == TivLiveness::BareShell) bare.push_back(w);
    else ambiguous = true;
  }
  if (ambiguous) co_return ReconcileOutcome::Ambiguous;
  std::string reseed_session = s;
  co_return co_await reconcile_reseed_dead_tiv(std::move(reseed_session), std::move(bare));
}

namespace {

// A tick that throws ends there; its locks are released by their guards.
boost::asio::awaitable<std::optional<ReconcileOutcome>> guarded_tick() {
  try {
    co_return co_await reconcile_once();
  } catch (const std::exception& e) {
    tivra_base::logf("[tivra-reconciler] RECONCILE-TICK PANIC caught (non-fatal, loop CONTINUES): {}", e.what());
  } catch (...) {
    tivra_base::log_line(
        "[tivra-reconciler] RECONCILE-TICK PANIC caught (non-fatal, loop CONTINUES): <non-string panic payload>");
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> reconcile_loop(std::chrono::milliseconds cadence) {
  tivra_base::logf("[tivra-reconciler] started (cadence={}s) — enforcing: mobile session on the pinned socket + >=1 "
                   "live Claude tab",
                   kReconcileCadence.count());
  std::optional<std::string> refused;
  for (;;) {
    if (supervision::uninstalled()) {
      tivra_base::log_line("[tivra-reconciler] stopped: Tivra was uninstalled");
      co_return;
    }
    const auto outcome = co_await guarded_tick();
    // Ticks during a Quit find tmux refused on purpose: nothing to report.
    if (tivra_base::child_groups_stopping()) co_return;
    if (outcome == ReconcileOutcome::LaunchRefused) {
      // Once per spell of refusals, not every tick.
      auto why = agent_launch_refusal(false);
      if (why && why != refused) tivra_base::logf("[tivra-reconciler] no agent tab this tick: {}", *why);
      refused = std::move(why);
    } else {
      refused.reset();
    }
    if (outcome == ReconcileOutcome::Ambiguous)
      tivra_base::log_line("[tivra-reconciler] tiv-tab state ambiguous this tick — left untouched");
    else if (outcome == ReconcileOutcome::TmuxUnavailable)
      tivra_base::log_line("[tivra-reconciler] tmux unavailable this tick — will retry next tick");
    co_await pause_for(cadence);
  }
}

void spawn_session_reconciler(boost::asio::any_io_executor executor, std::chrono::milliseconds cadence) {
  if (tivra_base::env_is_set("TIVRA_SESSION_RECONCILER_DISABLED")) {
    tivra_base::log_line("[tivra-reconciler] disabled via TIVRA_SESSION_RECONCILER_DISABLED — not starting");
    return;
  }
  {
    std::lock_guard guard(g_started_mu);
    if (g_started) return;
    g_started = true;
  }
  boost::asio::co_spawn(executor, reconcile_loop(cadence), boost::asio::detached);
}

}  // namespace rpc_engine::terminal
