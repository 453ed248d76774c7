#include "doctor/doctor.hpp"

#include "power/power.hpp"
#include "preflight/checks.hpp"
#include "python_runtime/python_runtime.hpp"
#include "tmux_runtime/tmux_runtime.hpp"

namespace doctor {
namespace {

DoctorCheck from_preflight(preflight::PreflightItem item) {
  return {std::move(item.name), item.ok, std::move(item.detail)};
}

}  // namespace

tivra_base::Json to_json(const DoctorCheck& check) {
  tivra_base::Json j = tivra_base::Json::object();
  j["name"] = check.name;
  j["ok"] = check.ok;
  j["detail"] = check.detail;
  return j;
}

tivra_base::Json to_json(const DoctorReport& report) {
  tivra_base::Json checks = tivra_base::Json::array();
  for (const auto& c : report.checks) checks.push_back(to_json(c));
  tivra_base::Json j = tivra_base::Json::object();
  j["all_ok"] = report.all_ok;
  j["checks"] = std::move(checks);
  return j;
}

DoctorReport report_of(std::vector<DoctorCheck> checks) {
  DoctorReport report;
  report.all_ok = true;
  for (const auto& c : checks) report.all_ok = report.all_ok && c.ok;
  report.checks = std::move(checks);
  return report;
}

DoctorReport run() {
  // One after another, each to completion: the order is the report's.
  std::vector<DoctorCheck> checks;
  checks.reserve(11);
  checks.push_back(check_claude());
  auto python = python_runtime::status();
  checks.push_back({"python", python.ok, std::move(python.detail)});
  auto tmux = tmux_runtime::status();
  checks.push_back({"tmux", tmux.ok, std::move(tmux.detail)});
  checks.push_back(check_relay());
  checks.push_back(check_claude_update());
  auto sleep = power::sleep_recommendation();
  checks.push_back({"sleep", sleep.ok, std::move(sleep.detail)});
  checks.push_back(from_preflight(preflight::check_disk()));
  checks.push_back(from_preflight(preflight::check_data_dir()));
  checks.push_back(from_preflight(preflight::check_keychain()));
  checks.push_back(from_preflight(preflight::check_os()));
  checks.push_back(check_memory());
  return report_of(std::move(checks));
}

}  // namespace doctor
