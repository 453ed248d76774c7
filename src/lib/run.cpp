#include "lib/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app_state/app_state.hpp"
#include "bridge/bridge.hpp"
#include "claude_proxy/which_claude.hpp"
#include "lib/relay_thread.hpp"
#include "lib/tmux_env.hpp"
#include "lib/trace_log.hpp"
#include "platform/relaunch.hpp"
#include "connectors/claude_signin_wiring.hpp"
#include "env_secrets/env_secrets.hpp"
#include "rpc_engine/live_activity/watcher.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/terminal/live_tab.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "setup_status/setup_status.hpp"
#include "tmux_runtime/tmux_runtime.hpp"
#include "rpc_engine/terminal/config_dir.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_card_prose/config_dir.hpp"
#include "tivra_llm_spawn/launcher.hpp"
#include "tivra_llm_spawn/resolver.hpp"

#include "window/headless_start.hpp"
#include "window/later_start.hpp"
#include "window/launch_output.hpp"
#include "window/single_instance.hpp"
#ifdef TIVRA_HAVE_WINDOW
#include "window/gtk/desktop_window.hpp"
#endif

namespace tivra_desktop {

int run() {
  // 1-3 run before this process has any other thread. What the user must
  // see where they started the program (a pairing code) still reaches the
  // standard output they started it with.
  window::LaunchOutput launch_output = window::LaunchOutput::keep_standard_output();
  redirect_to_trace_log();
  // A relaunch after a crash waits here for the instance it replaces.
  platform::await_replaced_instance();
  tivra_llm_spawn::set_claude_resolver(claude_proxy::which_claude);
  tivra_llm_spawn::set_withheld_names(env_secrets::withheld_from_agents());
  tivra_card_prose::set_config_dir_resolver(rpc_engine::terminal::ride1_config_dir);
  strip_inherited_tmux_env();
#ifdef TIVRA_HAVE_WINDOW
  window::gtk::adopt_user_locale();
#endif

  // One desktop per user, settled before anything reads or makes the
  // identity, opens the stores or speaks to the relay: the relay routes the
  // desktop's key to its newest registration, so a second instance that got
  // as far as registering would cut the running one off the phone.
  const window::HandOverAsk ask = window::later_start_ask(launch_output);
  auto claim = window::InstanceGuard::claim(tivra_base::paths::app_support_dir(), ask);
  if (!claim) {
    tivra_base::logf("[tivra] single-instance guard unavailable: {} \u2014 this start ends", claim.error().text);
    return 1;
  }
  if (claim->role == window::InstanceRole::Second) {
    window::report_later_start(*claim, ask, launch_output);
    return 0;
  }
  window::InstanceGuard& guard = *claim->guard;

  // 4: an unreadable key store or sessions.db ends the program here.
  (void)app_state::STATE.get();
  tivra_base::log_line(bridge::startup_line(*bridge::DETECTED));

  // The phone's requests are served by the router from the first one on.
  app_state::set_request_services(rpc_engine::desktop_request_services());
  connectors::claude_signin::install(connectors::claude_signin::agent_program_hooks());
  rpc_engine::terminal::set_managed_tmux_lookup([]() -> std::optional<std::string> {
    if (auto path = tmux_runtime::managed_tmux_if_runnable()) return path->string();
    return std::nullopt;
  });
  setup_status::set_session_probe(rpc_engine::terminal::session_has_live_tiv_tab_blocking);
  rpc_engine::live_activity::set_transcript_lookup(rpc_engine::tab_title::pane_session);
  // A phone that registered before this start still shows the turns it
  // was shown, one perhaps as still thinking: they are followed from now,
  // not from its next call.
  rpc_engine::live_activity::start_watcher_if_registered();

  // 5
  auto relay = spawn_relay_thread();
  if (!relay) {
    tivra_base::log_line("spawn tivra-relay thread: " + relay.error());
    return 1;
  }

  // 6: the window's event loop is the main loop when a display is there.
  // The relay thread and its runtime are never shut down in order; the
  // process ends here with the window application's status.
  std::optional<int> status;
#ifdef TIVRA_HAVE_WINDOW
  status = window::gtk::run_desktop_window(guard);
#endif
  // Without a window: the same setup and background work; the relay thread
  // serves the phone as always.
  if (!status) status = window::run_headless(guard, std::move(launch_output));
  claim->guard.reset();
  std::fflush(nullptr);
  std::_Exit(*status);
}

}  // namespace tivra_desktop
