#pragma once
// The operations the webview commands are served by, as plain functions, so
// the command table does not depend on how (or whether yet) each serving
// module is built. `default_services()` fills them with this program's
// modules; tests fill them with fakes.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "window/app_handle.hpp"
#include "window/records.hpp"

namespace window {

template <class T>
using Result = std::expected<T, std::string>;

struct WindowServices {
  // Pairing and the relay link.
  std::function<Result<PairPayload>()> get_pair_payload;
  std::function<Result<void>()> start_relay;
  std::function<Result<PairStatus>()> pair_status;
  std::function<Result<void>()> reset_pairing;
  std::function<Result<void>(const std::string& peer_pubkey_b64)> dev_set_peer;
  std::function<Result<void>(const std::string& url)> send_imessage_pair_link;
  // The agent's program and tmux.
  std::function<ClaudeStatus()> detect_claude_cli;
  std::function<VerifyResult()> verify_claude_cli;
  std::function<Result<InstallResult>(AppHandle&)> install_claude_cli;
  std::function<TmuxStatus()> tmux_status;
  std::function<Result<std::string>()> ensure_tmux;  // blocking
  // First-run setup.
  std::function<bool()> first_run_done;
  // Starts a run, or joins the follow-up of the one going on, and returns
  // at once; `done` later gets the onboarding report (or the refusal after
  // uninstall), from whichever thread ran it.
  std::function<void(AppHandle&, std::function<void(Result<Json>)> done)> run_first_run_setup;
  // Keep-awake and keep-running.
  std::function<KeepAwakeSetting()> get_keep_awake_setting;
  std::function<Result<KeepAwakeSetting>(bool enabled)> set_keep_awake;
  std::function<SleepAdvice()> power_recommendation;
  std::function<KeepAliveSetting()> get_keep_alive_setting;
  std::function<KeepAliveSetting(bool enabled)> set_keep_alive;
  // Doctor, support, uninstall and update states.
  std::function<DoctorReport()> doctor;
  std::function<Result<std::string>()> send_support_report;
  std::function<Result<Json>()> uninstall_tivra;  // the uninstall report
  std::function<Json()> get_self_update_status;
  std::function<Json()> get_claude_update_status;
  // Connectors: the wire id to a connector (nothing for an unknown id),
  // the paired phone's routing, and the operations.
  std::function<std::optional<std::string>(const std::string& wire_id)> connector_from_wire;
  std::function<Result<PairRouting>()> current_pair_routing;
  std::function<Result<Json>(const PairRouting&)> connectors_list;
  std::function<Result<Json>(const std::string& connector, const PairRouting&)> connector_status;
  std::function<Result<void>(const std::string& connector, const PairRouting&)> connector_disconnect;
  // The workspace name, or nothing when Slack named none.
  std::function<Result<std::optional<std::string>>(const PairRouting&)> connector_connect_slack;
  std::function<Result<void>(const std::string& api_key, const PairRouting&)> connector_connect_perplexity;
};

}  // namespace window
