#include "window/default_services.hpp"
#include "kill_switch_watcher/watcher.hpp"
#include "self_update/self_update.hpp"

#include "power/power.hpp"
#include "claude_update/claude_update.hpp"
#include "doctor/doctor.hpp"
#include "support/support.hpp"
#include "onboarding/first_run.hpp"
#include "preflight/resume_watcher.hpp"
#include "setup_failure/quit_stop.hpp"
#include "setup_status/setup_status.hpp"
#include "supervision/supervision.hpp"
#include "supervision/uninstalled.hpp"
#include "uninstall/uninstall.hpp"
#include "window/agent_services.hpp"
#include "window/pairing_services.hpp"
#include "connectors/slack.hpp"
#include "window/connector_services.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "lib/relay_runtime.hpp"
#include "rpc_engine/autonomous/autonomous.hpp"
#include "rpc_engine/terminal/reconciler.hpp"
#include "tivra_base/child_groups.hpp"
#include "tivra_base/log.hpp"

namespace window {
namespace {

KeepAliveSetting keep_alive_reply(const supervision::SupervisionSetting& s) {
  return KeepAliveSetting{s.keep_alive, s.login_item_error};
}

}  // namespace

std::shared_ptr<WindowServices> default_services() {
  auto s = std::make_shared<WindowServices>();
  s->get_pair_payload = pairing_services::get_pair_payload;
  s->start_relay = pairing_services::start_relay;
  s->pair_status = pairing_services::pair_status;
  s->reset_pairing = pairing_services::reset_pairing;
  s->dev_set_peer = pairing_services::dev_set_peer;
  s->send_imessage_pair_link = [](const std::string&) -> Result<void> {
    return std::unexpected(std::string("sending the link by Messages is not available on this system \u2014 use Email instead"));
  };
  s->current_pair_routing = pairing_services::current_pair_routing;

  s->detect_claude_cli = agent_services::detect_claude_cli;
  s->verify_claude_cli = agent_services::verify_claude_cli;
  s->install_claude_cli = agent_services::install_claude_cli;
  s->tmux_status = agent_services::tmux_status;
  s->ensure_tmux = agent_services::ensure_tmux;
  s->first_run_done = onboarding::first_run_done;
  s->run_first_run_setup = agent_services::start_first_run_setup;

  s->get_keep_awake_setting = [] { return KeepAwakeSetting{power::load_setting()}; };
  s->set_keep_awake = [](bool on) -> Result<KeepAwakeSetting> {
    // Its setting file lives in the folder uninstall removed.
    if (supervision::uninstalled()) return std::unexpected(std::string(onboarding::UNINSTALLED_REFUSAL));
    return KeepAwakeSetting{power::set_keep_awake(on).keep_awake};
  };
  s->power_recommendation = [] {
    auto r = power::sleep_recommendation();
    return SleepAdvice{r.ok, r.detail};
  };
  s->get_keep_alive_setting = [] { return keep_alive_reply(supervision::get_keep_alive_setting()); };
  s->set_keep_alive = [](bool on) { return keep_alive_reply(supervision::set_keep_alive_inner(on)); };

  s->doctor = [] { return doctor::run(); };
  s->send_support_report = []() -> Result<std::string> {
    auto sent = support::send_report();
    if (!sent) return std::unexpected(sent.error().message());
    return *sent;
  };
  // Never fails as a command: every failure is a step of the report.
  s->uninstall_tivra = []() -> Result<Json> { return uninstall::to_json(uninstall::run(uninstall::system_seams())); };
  s->get_self_update_status = [] { return self_update::current_state().to_json(); };
  s->get_claude_update_status = agent_services::claude_update_status;

  s->connector_from_wire = connector_services::connector_from_wire;
  s->connectors_list = connector_services::connectors_list;
  s->connector_status = connector_services::connector_status;
  s->connector_disconnect = connector_services::connector_disconnect;
  s->connector_connect_slack = connector_services::connector_connect_slack;
  s->connector_connect_perplexity = connector_services::connector_connect_perplexity;
  return s;
}

SetupServices default_setup_services() {
  SetupServices s;
  s.provision_slack_client = connectors::slack::log_client_credentials_check;
  s.spawn_claude_update = [](AppHandle&) { claude_update::spawn_background_task(); };
  s.spawn_self_update = [](AppHandle& app) {
    self_update::spawn_background_task(
        [&app](std::string_view event, const tivra_base::Json& payload) { (void)app.emit(event, payload); });
  };
  s.start_kill_switch_watcher = [](AppHandle&) { kill_switch_watcher::start(); };
  s.spawn_connectivity_resume_watcher = [](AppHandle&) { preflight::spawn_connectivity_resume_watcher(); };
  s.first_run_done = onboarding::first_run_done;
  s.run_first_run_setup = agent_services::run_first_run_setup;
  s.rerun_first_run_setup = agent_services::rerun_first_run_setup;
  s.start_relay = pairing_services::start_relay;
  s.end_orphaned_keep_awake = power::end_orphaned_holders;
  s.keep_awake_persisted = power::load_setting;
  s.start_keep_awake = power::start_assertion;
  s.apply_keep_running = supervision::apply_persisted_on_launch;
  s.install_rerun_trigger = setup_status::install_rerun_trigger;
  // One reconciler pass beside each setup rerun, on the relay runtime; its
  // outcome is not used.
  s.reconcile_once = [] {
    if (auto* runtime = tivra_desktop::relay_runtime())
      boost::asio::co_spawn(runtime->io(), rpc_engine::terminal::reconcile_once(), boost::asio::detached);
  };
  return s;
}

namespace {

// How long the children get to end on their own before they are killed.
constexpr std::chrono::milliseconds kChildStopGrace{2000};

void end_child_processes_at_exit() {
  // Said first: setup work running now is the quit's to stop, and the
  // process may end before that work reaches an edge where it would notice.
  setup_failure::stop_setup_for_quit();
  const std::size_t asked = tivra_base::end_child_groups(kChildStopGrace);
  rpc_engine::autonomous::end_tasks_by_stop(rpc_engine::autonomous::store());
  if (asked > 0) tivra_base::logf("[tivra] quitting: ended {} child process group(s) still running", asked);
}

}  // namespace

ExitServices default_exit_services() {
  return ExitServices{power::stop_assertion, supervision::relaunch_on_exit_if_crashed, end_child_processes_at_exit};
}

}  // namespace window
