#include <fmt/format.h>

#include "claude_proxy/detect.hpp"
#include "claude_proxy/which_claude.hpp"
#include "doctor/doctor.hpp"
#include "doctor/relay_probe.hpp"
#include "memory_install/app_support.hpp"
#include "runtime_env/search_path.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"

namespace doctor {
namespace {

using namespace std::chrono_literals;

// `--version` answers at once; this only keeps a wedged program from
// hanging the doctor for good.
constexpr auto kVersionDeadline = 15s;
constexpr std::uint64_t kStaleAfterSeconds = 90'000;  // a daily loop, with an hour of slack

std::string clean(const std::string& bytes) {
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(bytes)));
}

std::optional<std::uint64_t> unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

std::string format_age(std::uint64_t s) {
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3'600) return fmt::format("{}m", s / 60);
  if (s < 86'400) return fmt::format("{}h", s / 3'600);
  return fmt::format("{}d", s / 86'400);
}

DoctorCheck check_claude() {
  auto path = claude_proxy::which_claude();
  if (!path)
    return {"claude", false,
            fmt::format("`claude` not found on PATH or at `~/.local/bin/claude`. Install with the in-app Install button "
                        "or follow {}.",
                        claude_proxy::CLAUDE_DOCS_URL)};
  const std::string shown = path->string();
  tivra_llm_spawn::OwnRun version(tivra_llm_spawn::kCommandRole, *path, {"--version"});
  version.process().env_set = {{"PATH", runtime_env::subprocess_path_value()}};
  version.process().deadline = setup_clock::limit(kVersionDeadline);
  version.process().stdout_cap = 64 * 1024;
  version.process().stderr_cap = 64 * 1024;
  auto ran = version.run();
  if (!ran) return {"claude", false, fmt::format("failed to spawn {}: {}", shown, ran.error().message())};
  if (ran->timed_out)
    return {"claude", false,
            fmt::format("{} present but `--version` did not finish within {} s", shown, kVersionDeadline.count())};
  if (!ran->success())
    return {"claude", false,
            fmt::format("{} present but `--version` exited {}: {}", shown, ran->status_text(), clean(ran->err))};
  return {"claude", true, fmt::format("{} \u2014 {}", shown, clean(ran->out))};
}

DoctorCheck check_relay() {
  auto diagnosis = diagnose_relay(relay_health_url());
  return {"relay", diagnosis.ok, std::move(diagnosis.detail)};
}

DoctorCheck check_claude_update_at(const claude_update::UpdateState& state, std::optional<std::uint64_t> now) {
  if (!state.last_status)
    return {"claude-update", true, "background loop hasn't run yet \u2014 first tick fires on launch"};
  std::optional<std::uint64_t> age;
  if (state.last_run_at && now) age = *now > *state.last_run_at ? *now - *state.last_run_at : 0;
  const std::string ago = age ? format_age(*age) : "unknown";
  const std::string version = state.last_version_after ? *state.last_version_after
                              : state.last_version_before ? *state.last_version_before
                                                          : "unknown";
  const std::string& status = *state.last_status;
  if (age && *age > kStaleAfterSeconds)
    return {"claude-update", false,
            fmt::format("STALE: background loop last ran {} ago (status={}, {}) \u2014 it should run every 24h, so it "
                        "appears to have stopped. Restart Tivra.",
                        ago, status, version)};
  if (status == "ok") return {"claude-update", true, fmt::format("last ran {} ago ({})", ago, version)};
  return {"claude-update", false,
          fmt::format("last run {} ago: status={} version={} reason={}", ago, status, version,
                      state.last_reason.value_or(""))};
}

DoctorCheck check_claude_update() { return check_claude_update_at(claude_update::current_state(), unix_now()); }

DoctorCheck check_memory() {
  if (auto found = memory_install::detect())
    return {"memory", true, fmt::format("{} \u2014 long-term memory available", *found)};
  return {"memory", true,
          "OPTIONAL: long-term memory not installed yet \u2014 Claude works without it; Tivra installs it on first run."};
}

}  // namespace doctor
