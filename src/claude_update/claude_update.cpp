#include "claude_update/claude_update.hpp"

#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "claude_proxy/which_claude.hpp"
#include "setup_clock/limits.hpp"
#include "setup_failure/failure.hpp"
#include "setup_failure/quit_stop.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"

namespace claude_update {
namespace {

using namespace std::chrono_literals;

constexpr auto kUpdateLimit = 300s;
constexpr auto kVersionLimit = 15s;
constexpr auto kPeriod = 24h;

struct Shared {
  std::mutex mutex;
  UpdateState state;
};

// STATE: the last attempt's outcome for the whole process.
Shared& shared() {
  static Shared s;
  return s;
}

tivra_base::Json text_or_null(const std::optional<std::string>& v) {
  return v ? tivra_base::Json(*v) : tivra_base::Json(nullptr);
}

std::string decoded_trimmed(const std::string& bytes) {
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(bytes)));
}

}  // namespace

tivra_base::Json to_json(const UpdateState& s) {
  tivra_base::Json j = tivra_base::Json::object();
  j["last_run_at"] = s.last_run_at ? tivra_base::Json(*s.last_run_at) : tivra_base::Json(nullptr);
  j["last_version_before"] = text_or_null(s.last_version_before);
  j["last_version_after"] = text_or_null(s.last_version_after);
  j["last_status"] = text_or_null(s.last_status);
  j["last_reason"] = text_or_null(s.last_reason);
  return j;
}

std::string log_line_for(std::uint64_t unix_seconds, const std::optional<std::string>& before,
                         const std::optional<std::string>& after, const std::string& status, const std::string& reason) {
  time_t t = static_cast<time_t>(unix_seconds);
  tm utc{};
  gmtime_r(&t, &utc);
  std::string flat = reason;
  for (char& c : flat)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z] before={} after={} status={} reason={}",
                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     before.value_or(""), after.value_or(""), status, tivra_base::utf8::take_chars(flat, 300));
}

void record(const std::string& status, std::optional<std::string> before, std::optional<std::string> after,
            std::string reason) {
  // The update's own error output goes to the log and the phone: it may
  // quote a registry's address with its token.
  reason = tivra_base::scrub_secrets(reason);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t now = since_epoch.count() < 0
                          ? 0
                          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  std::string line = log_line_for(now, before, after, status, reason);
  {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    s.state = UpdateState{now, std::move(before), std::move(after), status, std::move(reason)};
  }
  if (tivra_base::paths::home()) {
    // The log only loses its line on failure; the state above is kept.
    (void)tivra_base::append_line(tivra_base::paths::logs_dir() / "Tivra" / "claude_update.log", line, 0600, true);
  }
}

UpdateState current_state() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.state;
}

std::optional<std::string> read_version() {
  auto claude = claude_proxy::which_claude();
  if (!claude) return std::nullopt;
  tivra_llm_spawn::OwnRun version(tivra_llm_spawn::kCommandRole, *claude, {"--version"});
  version.process().deadline = setup_clock::limit(kVersionLimit);
  auto ran = version.run();
  if (!ran || !ran->success()) return std::nullopt;
  std::string v = decoded_trimmed(ran->out);
  if (v.empty()) return std::nullopt;
  return v;
}

void run_once() {
  // After uninstall the update would write its log folder back.
  if (supervision::uninstalled()) return;
  const setup_failure::SetupWorkInProgress working;
  auto before = read_version();
  auto claude = claude_proxy::which_claude();
  // Once the program quits its children are refused or ended: a missing
  // program or a failed update then is the quit's, and nothing to record.
  if (setup_failure::quitting()) return setup_failure::say_setup_stopped_by_quit();
  if (!claude) {
    record("skip", std::move(before), std::nullopt, "claude binary not found on PATH or at ~/.local/bin/claude");
    return;
  }
  tivra_llm_spawn::OwnRun update(tivra_llm_spawn::kCommandRole, *claude, {"update"});
  update.process().deadline = setup_clock::limit(kUpdateLimit);
  auto ran = update.run();
  if (tivra_base::ended_by_stop(ran)) return setup_failure::say_setup_stopped_by_quit();
  if (!ran) {
    record("fail", std::move(before), std::nullopt, "failed to spawn `claude update`: " + ran.error().message());
    return;
  }
  if (ran->timed_out) {
    record("fail", std::move(before), std::nullopt,
           "claude update timed out after " + std::to_string(kUpdateLimit.count()) + "s");
    return;
  }
  if (ran->success()) {
    auto after = read_version();
    record("ok", std::move(before), std::move(after), "");
    return;
  }
  std::string err = decoded_trimmed(ran->err);
  std::string reason = "claude update exited " + ran->status_text() + ": " +
                       std::string(tivra_base::utf8::take_chars(err, 200));
  auto after = read_version();
  if (setup_failure::quitting()) return setup_failure::say_setup_stopped_by_quit();
  record("fail", std::move(before), std::move(after), std::move(reason));
}

void spawn_background_task() {
  tivra_base::start_detached_thread("tivra-claude-upd", [] {
    while (!supervision::uninstalled()) {
      run_once();
      std::this_thread::sleep_for(kPeriod);
    }
    tivra_base::log_line("[tivra] claude update: Tivra was uninstalled \u2014 daily update stops");
  });
}

namespace testing {
void reset_state() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.state = UpdateState{};
}
}  // namespace testing

}  // namespace claude_update
