#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "monitor/monitor.hpp"
#include "platform/launch_agent.hpp"
#include "rpc_engine/control/control.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/computer_word.hpp"

namespace rpc_engine::control {
namespace fs = std::filesystem;

namespace {

std::expected<void, RpcError> trip(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto made = tivra_base::create_dirs(path.parent_path()); !made)
      return std::unexpected(RpcError::bad_request("couldn't prepare the kill switch path: " +
                                                   tivra_base::errno_text(made.error().os_error)));
  }
  // Created empty when missing; an existing marker and its content stay
  // as they are (no truncation).
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(RpcError::bad_request("couldn't trip the kill switch: " + tivra_base::errno_text(errno)));
  ::close(fd);
  return {};
}

std::expected<Json, RpcError> kill_switch(const Json& params) {
  if (!kill_switch_available()) return not_available("control.killSwitch");
  const fs::path path = master_kill_switch_path();

  std::string action = "status";
  if (params.is_object()) {
    if (auto it = params.find("action"); it != params.end()) {
      if (!it->is_string())
        return std::unexpected(RpcError::bad_request("kill switch 'action' must be a string (status|trip)"));
      action = it->get<std::string>();
    }
  }

  if (action == "status") {
    std::error_code ec;
    const bool tripped = fs::exists(path, ec) && !ec;
    return kill_switch_result("status", tripped);
  }
  if (action == "trip") {
    if (auto done = trip(path); !done) return std::unexpected(done.error());
    return kill_switch_result("trip", true);
  }
  if (action == "reset")
    return std::unexpected(
        RpcError::bad_request("the master kill switch cannot be reset from the phone; clear it on the " TIVRA_COMPUTER));
  return std::unexpected(RpcError::bad_request("unknown kill switch action '" + action + "' (expected status|trip)"));
}

}  // namespace

Json kill_switch_result(std::string_view action, bool tripped) {
  Json out = Json::object();
  out["ok"] = true;
  out["available"] = true;
  out["kill_switch"] = "master";
  out["tripped"] = tripped;
  out["action"] = std::string(action);
  return out;
}

Json not_available(std::string_view method) {
  Json out = Json::object();
  out["ok"] = false;
  out["available"] = false;
  out["method"] = std::string(method);
  out["reason"] = "This control is not available on this Tivra install.";
  return out;
}

fs::path master_kill_switch_path() {
  if (tivra_base::env_is_set("TIVRA_MASTER_KILL_SWITCH_PATH"))
    return fs::path(tivra_base::env_get("TIVRA_MASTER_KILL_SWITCH_PATH").value_or(""));
  return monitor::home_relative(".claude/kill_switch");
}

bool kill_switch_available() {
  if (tivra_base::env_is_set("TIVRA_KILL_SWITCH_WATCHER_FORCE"))
    return tivra_base::env_get("TIVRA_KILL_SWITCH_WATCHER_FORCE") == "1";
  std::string label = std::string(kDefaultWatcherLabel);
  if (tivra_base::env_is_set("TIVRA_KILL_SWITCH_WATCHER_LABEL"))
    label = tivra_base::env_get("TIVRA_KILL_SWITCH_WATCHER_LABEL").value_or("");
  return platform::launch_agent_loaded(label);
}

std::expected<Json, RpcError> control(std::string_view method, const Json& params) {
  if (method == "control.killSwitch") return kill_switch(params);
  if (method == "control.killAutonomous" || method == "control.resolveAllAlerts" ||
      method == "control.restartConvServer")
    return not_available(method);
  return std::unexpected(RpcError::method_not_supported(std::string(method)));
}

}  // namespace rpc_engine::control
