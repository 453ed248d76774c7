#include "window/agent_services.hpp"

#include <chrono>

#include "claude_install/claude_install.hpp"
#include "claude_proxy/detect.hpp"
#include "claude_update/claude_update.hpp"
#include "onboarding/first_run.hpp"
#include "platform/resource_dir.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/utf8.hpp"
#include "tmux_runtime/tmux_runtime.hpp"
#include "window/lifecycle.hpp"

namespace window::agent_services {

ClaudeStatus detect_claude_cli() {
  auto st = claude_proxy::detect_claude_cli();
  return ClaudeStatus{st.found, std::move(st.path), std::move(st.version), std::move(st.error)};
}

VerifyResult verify_claude_cli() {
  auto v = claude_proxy::verify_round_trip("ok", std::chrono::seconds(30));
  return VerifyResult{v.ok, v.latency_ms, std::move(v.reply_excerpt), std::move(v.error)};
}

Result<InstallResult> install_claude_cli(AppHandle& app) {
  if (supervision::uninstalled()) return std::unexpected(std::string(onboarding::UNINSTALLED_REFUSAL));
  // Lines go straight to the page as they come; an emission failure only
  // loses that line.
  claude_install::InstallLog log = [&app](const std::string& line) { (void)app.emit(EVENT_CLAUDE_INSTALL_LOG, Json(line)); };
  auto installed = claude_install::install_via_official_script(log);
  InstallResult r;
  if (installed) {
    r.ok = true;
    r.installed_path = std::move(*installed);
  } else {
    r.error = installed.error().message();
  }
  return r;
}

TmuxStatus tmux_status() {
  auto st = tmux_runtime::status();
  return TmuxStatus{st.ok, std::move(st.path), std::move(st.version), st.managed, std::move(st.detail)};
}

Result<std::string> ensure_tmux() {
  if (supervision::uninstalled()) return std::unexpected(std::string(onboarding::UNINSTALLED_REFUSAL));
  auto path = tmux_runtime::ensure();
  if (!path) return std::unexpected(path.error().text);
  return tivra_base::utf8::lossy_decode(path->native());
}

Json claude_update_status() { return claude_update::to_json(claude_update::current_state()); }

namespace {

onboarding::ProgressSink first_run_log(AppHandle& app) {
  return [&app](const std::string& line) { (void)app.emit(EVENT_FIRST_RUN_LOG, Json(line)); };
}

}  // namespace

Json run_first_run_setup(AppHandle& app) {
  auto result = onboarding::run_first_run_setup(first_run_log(app), platform::resource_dir());
  if (!result) return Json{{"error", result.error()}};
  return onboarding::to_json(*result);
}

void rerun_first_run_setup(AppHandle& app) {
  onboarding::run_or_follow(first_run_log(app), platform::resource_dir(), nullptr);
}

void start_first_run_setup(AppHandle& app, std::function<void(Result<Json>)> done) {
  app.spawn_blocking([&app, done = std::move(done)] {
    onboarding::run_or_follow(first_run_log(app), platform::resource_dir(),
                              [done](const onboarding::RunResult& result) {
                                if (!done) return;
                                if (!result) done(std::unexpected(result.error()));
                                else done(onboarding::to_json(*result));
                              });
  });
}

}  // namespace window::agent_services
