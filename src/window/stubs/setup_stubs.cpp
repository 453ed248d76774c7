#include "window/stubs/setup_stubs.hpp"

#include <array>
#include <chrono>

#include "power/power.hpp"
#include "python_runtime/python_runtime.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "window/agent_services.hpp"
#include "window/app_config.hpp"
#include "window/lifecycle.hpp"

namespace window::stubs {
namespace {

constexpr std::array<std::string_view, 8> CONNECTORS = {"github", "perplexity", "google", "slack",
                                                        "claude", "openai",     "gemini", "elevenlabs"};
constexpr std::array<std::string_view, 8> CONNECTOR_LABELS = {"GitHub", "Perplexity", "Google", "Slack",
                                                              "Claude", "OpenAI",     "Gemini", "ElevenLabs"};

Json connector_record(std::size_t i) {
  Json j = Json::object();
  j["id"] = CONNECTORS[i];
  j["label"] = CONNECTOR_LABELS[i];
  j["auth_kind"] = "none";
  j["connected"] = false;
  j["accounts"] = Json::array();
  j["detail"] = "Connecting this service is not available in this version yet.";
  return j;
}

}  // namespace

DoctorReport doctor(const std::function<std::optional<bool>()>& relay_connected) {
  DoctorReport report;
  ClaudeStatus claude = agent_services::detect_claude_cli();
  report.checks.push_back(
      {"claude-cli", claude.found && !claude.error,
       claude.error ? *claude.error : claude.path.value_or("") + " (" + claude.version.value_or("") + ")"});
  TmuxStatus tmux = agent_services::tmux_status();
  report.checks.push_back({"tmux", tmux.ok, tmux.ok ? *tmux.path + " (" + tmux.version.value_or("") + ")" : tmux.detail});
  python_runtime::PythonStatus python = python_runtime::status();
  report.checks.push_back({"python-runtime", python.ok, python.detail});
  std::optional<bool> relay = relay_connected ? relay_connected() : std::nullopt;
  report.checks.push_back({"relay", relay.value_or(false),
                           !relay ? "the relay link is not running in this process"
                                  : (*relay ? "connected" : "not connected")});
  power::SleepRecommendation sleep = power::sleep_recommendation();
  report.checks.push_back({"sleep", sleep.ok, sleep.detail});
  report.all_ok = true;
  for (const auto& c : report.checks) report.all_ok = report.all_ok && c.ok;
  return report;
}

Result<std::string> send_support_report() {
  return std::unexpected(std::string("sending a support report is not available in this version yet"));
}

Result<Json> uninstall_tivra() {
  Json step = Json::object();
  step["name"] = "uninstall";
  step["ok"] = false;
  step["detail"] = "uninstalling from this window is not available in this version yet; nothing was removed";
  Json report = Json::object();
  report["ok"] = false;
  report["steps"] = Json::array({step});
  report["preserved_user_data"] = Json::array();
  return report;
}

Json self_update_state() {
  Json j = Json::object();
  j["last_check_at"] = nullptr;
  j["last_status"] = "unavailable";
  j["current_version"] = APP_VERSION;
  j["latest_version"] = nullptr;
  j["download_url"] = nullptr;
  j["notes"] = nullptr;
  j["reason"] = "the self-update check is not available in this version yet";
  return j;
}

std::optional<std::string> connector_from_wire(const std::string& wire_id) {
  for (auto c : CONNECTORS)
    if (c == wire_id) return std::string(c);
  return std::nullopt;
}

Result<Json> connectors_list(const PairRouting&) {
  Json all = Json::array();
  for (std::size_t i = 0; i < CONNECTORS.size(); ++i) all.push_back(connector_record(i));
  return all;
}

Result<Json> connector_status(const std::string& connector, const PairRouting&) {
  for (std::size_t i = 0; i < CONNECTORS.size(); ++i)
    if (CONNECTORS[i] == connector) return connector_record(i);
  return std::unexpected("unknown connector: " + connector);
}

Result<void> connector_disconnect(const std::string&, const PairRouting&) {
  // Nothing can have been stored for a connector in this build.
  return {};
}

Result<std::string> connector_connect_slack(const PairRouting&) {
  return std::unexpected(std::string("connecting Slack is not available in this version yet"));
}

Result<void> connector_connect_perplexity(const std::string&, const PairRouting&) {
  return std::unexpected(std::string("connecting Perplexity is not available in this version yet"));
}

void provision_slack_client() {
  tivra_base::log_line("[tivra] slack client provisioning: NotAvailable(\"not built into this version yet\")");
}

void note_not_started(const char* what) {
  tivra_base::logf("[tivra] {}: not available in this version yet \u2014 not started", what);
}

}  // namespace window::stubs
