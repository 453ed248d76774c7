#include "uninstall/uninstall.hpp"

#include "app_state/app_state.hpp"
#include "app_state/notify_unpaired.hpp"
#include "platform/bridge_agent.hpp"
#include "platform/login_item.hpp"
#include "supervision/deliberate_quit.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/log.hpp"
#include "uninstall/own_files.hpp"

namespace uninstall {

Seams system_seams() {
  Seams s;
  s.notify_phone = [] {
    // A state nobody built has started no relay link; building it here
    // would create the identity and store that uninstall is removing.
    if (auto* state = app_state::STATE.if_built()) return app_state::notify_peer_unpaired(state->relay_handle).text();
    return app_state::notify_peer_unpaired(app_state::Slot<relay::RelayHandle>{}).text();
  };
  s.bootout = platform::bootout_bridge_agent;
  s.unregister_login_item = platform::unregister_login_item;
  return s;
}

UninstallReport run(const Seams& given) {
  Seams seams = given;
  Seams system = system_seams();
  if (!seams.notify_phone) seams.notify_phone = system.notify_phone;
  if (!seams.bootout) seams.bootout = system.bootout;
  if (!seams.unregister_login_item) seams.unregister_login_item = system.unregister_login_item;
  // Before anything is removed: a setup rerun or a daily task running
  // alongside would otherwise put back what the steps take away.
  supervision::mark_uninstalled();
  supervision::DELIBERATE_QUIT.store(true);
  tivra_base::log_line("[tivra] uninstall: started \u2014 reruns, watchers, daily tasks and relaunch stand down");

  UninstallReport report;
  report.steps.push_back(relay_deregister(seams.notify_phone()));
  report.steps.push_back(remove_bridge_launchagent(seams.bootout));
  for (auto& step : remove_provisioned_artifacts()) report.steps.push_back(std::move(step));
  report.steps.push_back(remove_supervision_login_item(seams.unregister_login_item));
  report.steps.push_back(purge_bridge_tokens());
  report.steps.push_back(remove_ask_store());
  report.steps.push_back(remove_agent_folder_files());
  report.steps.push_back(remove_tiv_launcher());
  report.steps.push_back(remove_program_logs());

  report.preserved_user_data = kept_in_place();
  report.ok = true;
  for (const auto& step : report.steps) {
    report.ok = report.ok && step.ok;
    tivra_base::logf("[tivra] uninstall: {} {} \u2014 {}", step.name, step.ok ? "ok" : "FAILED", step.detail);
  }
  return report;
}

}  // namespace uninstall
