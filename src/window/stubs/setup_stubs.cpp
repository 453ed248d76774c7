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

void note_not_started(const char* what) {
  tivra_base::logf("[tivra] {}: not available in this version yet \u2014 not started", what);
}

}  // namespace window::stubs
