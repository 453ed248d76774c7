#pragma once
// The phone's Mac-wide safety controls ("control." family) and its line in
// the desktop's trace log ("debug.log"). Only the master kill switch is
// served; three other controls are known and answered as not available.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::control {

using Json = tivra_base::Json;

inline constexpr std::string_view kDefaultWatcherLabel = "com.korvend.kill-switch-watcher";

// {"ok": true, "available": true, "kill_switch": "master", "tripped", "action"}
Json kill_switch_result(std::string_view action, bool tripped);

// {"ok": false, "available": false, "method", "reason"}: a successful
// result, for controls this install does not offer.
Json not_available(std::string_view method);

// TIVRA_MASTER_KILL_SWITCH_PATH when set (even empty), else
// $HOME/.claude/kill_switch.
std::filesystem::path master_kill_switch_path();

// Whether the kill-switch watcher runs: TIVRA_KILL_SWITCH_WATCHER_FORCE
// "1" says yes and any other value no; unset, the launch-agent probe for
// TIVRA_KILL_SWITCH_WATCHER_LABEL (default kDefaultWatcherLabel) decides.
// Blocking (the probe is a child process with a 4 s deadline).
bool kill_switch_available();

// Serves one "control." method. Blocking: run it on the blocking pool.
std::expected<Json, RpcError> control(std::string_view method, const Json& params);

// Writes the parameters as compact JSON (first 2,000 characters) to the
// trace log; answers {"ok": true}.
Json debug_log(const Json& params);

}  // namespace rpc_engine::control
