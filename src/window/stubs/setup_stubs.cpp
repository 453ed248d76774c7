#include "window/stubs/setup_stubs.hpp"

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

void note_not_started(const char* what) {
  tivra_base::logf("[tivra] {}: not available in this version yet \u2014 not started", what);
}

}  // namespace window::stubs
