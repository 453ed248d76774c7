#include "platform/process_cwd.hpp"

#include <chrono>
#include <climits>

#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace platform {

std::optional<std::string> process_cwd(std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  tivra_base::ProcessSpec proc;
  proc.argv = {"lsof", "-a", "-p", std::to_string(pid), "-d", "cwd", "-Fn"};
  proc.deadline = std::chrono::seconds(4);
  proc.stdout_cap = 64 * 1024;
  proc.stderr_cap = 0;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  return parse_lsof_cwd(tivra_base::utf8::lossy_decode(ran->out));
}

}  // namespace platform
