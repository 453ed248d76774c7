#include <chrono>

#include "platform/os_version.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {

std::optional<std::string> os_product_version() {
  tivra_base::ProcessSpec proc;
  proc.argv = {"sw_vers", "-productVersion"};
  proc.deadline = std::chrono::seconds(4);
  proc.stdout_cap = 4096;
  proc.stderr_cap = 4096;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  std::string version(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->out)));
  if (version.empty()) return std::nullopt;
  return version;
}

}  // namespace platform
