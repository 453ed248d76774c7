#include "window/stubs/setup_stubs.hpp"

#include <array>
#include <chrono>

#include "power/power.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/resolver.hpp"
#include "window/app_config.hpp"
#include "window/lifecycle.hpp"

namespace window::stubs {
namespace {

std::string decoded_trimmed(const std::string& bytes) {
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(bytes)));
}

}  // namespace

ClaudeStatus detect_claude_cli() {
  tivra_base::log_line("[tivra] detect_claude_cli invoked");
  ClaudeStatus st;
  auto path = tivra_llm_spawn::which_claude();
  if (!path) {
    st.error = "`claude` not found on PATH. Install it from " + std::string(CLAUDE_DOCS_URL) +
               " and run `claude login`.";
    return st;
  }
  st.found = true;
  st.path = path->string();
  tivra_base::ProcessSpec proc;
  proc.argv = {path->string(), "--version"};
  proc.deadline = std::chrono::seconds(30);
  auto r = tivra_base::run_process(proc);
  if (!r) {
    st.error = "failed to spawn `claude --version`: " + r.error().text;
  } else if (!r->success()) {
    st.error = "`claude --version` exited " + r->status_text() + ": " + decoded_trimmed(r->err);
  } else {
    st.version = decoded_trimmed(r->out);
  }
  return st;
}

VerifyResult verify_claude_cli() {
  auto start = std::chrono::steady_clock::now();
  VerifyResult v;
  auto finish = [&](std::optional<std::string> error, std::string excerpt) {
    v.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    v.ok = !error;
    v.error = std::move(error);
    v.reply_excerpt = v.ok ? std::move(excerpt) : std::string();
    return v;
  };
  auto path = tivra_llm_spawn::which_claude();
  if (!path) return finish("failed to spawn claude: could not find `claude` on PATH", "");
  tivra_base::ProcessSpec proc;
  proc.argv = {path->string(), "--print", "--output-format", "text", "--", "ok"};
  proc.deadline = std::chrono::seconds(30);
  proc.env_remove = {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "TMUX", "TMUX_PANE"};
  auto r = tivra_base::run_process(proc);
  if (!r) return finish("failed to spawn claude: " + r.error().text, "");
  if (r->timed_out) return finish("subprocess i/o: claude verify timed out after 30s", "");
  if (!r->success())
    return finish("subprocess i/o: claude exited " + r->status_text() + ": " + decoded_trimmed(r->err), "");
  std::string reply = decoded_trimmed(r->out);
  return finish(std::nullopt, std::string(tivra_base::utf8::take_chars(reply, 200)));
}

InstallResult install_claude_cli(AppHandle& app) {
  (void)app.emit(EVENT_CLAUDE_INSTALL_LOG,
                 Json("tivra: installing the Claude CLI from this window is not available in this version yet"));
  InstallResult r;
  r.error = "installing from Tivra is not available in this version yet \u2014 run the official installer (" +
            std::string(CLAUDE_INSTALL_SCRIPT_URL) + ") in a terminal, then reopen Tivra";
  return r;
}

TmuxStatus tmux_status() {
  TmuxStatus st;
  auto path = tivra_base::find_program("tmux");
  if (!path) {
    st.detail = "tmux not found on PATH";
    return st;
  }
  st.path = path->string();
  tivra_base::ProcessSpec proc;
  proc.argv = {path->string(), "-V"};
  proc.deadline = std::chrono::seconds(4);
  auto r = tivra_base::run_process(proc);
  if (r && r->success()) {
    st.ok = true;
    st.version = decoded_trimmed(r->out);
    st.detail = "system tmux";
  } else {
    st.detail = "tmux -V failed: " + (r ? r->status_text() : r.error().text);
  }
  return st;
}

Result<std::string> ensure_tmux() {
  TmuxStatus st = tmux_status();
  if (st.ok && st.path) return *st.path;
  return std::unexpected(st.detail + "; installing a managed tmux is not available in this version yet");
}

bool first_run_done() {
  std::error_code ec;
  return tivra_base::paths::home() &&
         std::filesystem::exists(tivra_base::paths::app_data_dir() / "first-run-complete", ec);
}

Json run_first_run_setup(AppHandle& app) {
  const std::string detail = "first-run setup is not available in this version yet";
  (void)app.emit(EVENT_FIRST_RUN_LOG, Json("tivra: " + detail));
  Json step = Json::object();
  step["name"] = "setup";
  step["ok"] = false;
  step["detail"] = detail;
  Json report = Json::object();
  report["steps"] = Json::array({step});
  report["ready"] = false;
  return report;
}

DoctorReport doctor(const std::function<std::optional<bool>()>& relay_connected) {
  DoctorReport report;
  ClaudeStatus claude = detect_claude_cli();
  report.checks.push_back(
      {"claude-cli", claude.found && !claude.error,
       claude.error ? *claude.error : claude.path.value_or("") + " (" + claude.version.value_or("") + ")"});
  TmuxStatus tmux = tmux_status();
  report.checks.push_back({"tmux", tmux.ok, tmux.ok ? *tmux.path + " (" + tmux.version.value_or("") + ")" : tmux.detail});
  report.checks.push_back({"python-runtime", false, "checking Claude's Python runtime is not available in this version yet"});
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

Json claude_update_state() {
  Json j = Json::object();
  j["last_run_at"] = nullptr;
  j["last_version_before"] = nullptr;
  j["last_version_after"] = nullptr;
  j["last_status"] = "unavailable";
  j["last_reason"] = "the daily Claude CLI update is not available in this version yet";
  return j;
}

void note_not_started(const char* what) {
  tivra_base::logf("[tivra] {}: not available in this version yet \u2014 not started", what);
}

}  // namespace window::stubs
