#include "platform/keep_awake.hpp"

#include <chrono>
#include <mutex>

#include "tivra_base/process.hpp"

namespace platform {

std::expected<std::vector<std::string>, std::string> keep_awake_command() {
  // systemd-inhibit needs logind on the system bus; without it the holder
  // would die at once, so ask once whether inhibitors work at all.
  static std::once_flag once;
  static std::expected<std::vector<std::string>, std::string> command =
      std::unexpected(std::string("keep-awake is not available on this system"));
  std::call_once(once, [] {
    auto inhibit = tivra_base::find_program("systemd-inhibit");
    auto sleep = tivra_base::find_program("sleep");
    if (!inhibit || !sleep) {
      command = std::unexpected(std::string("keep-awake is not available on this system (systemd-inhibit not found)"));
      return;
    }
    tivra_base::ProcessSpec probe;
    probe.argv = {inhibit->string(), "--list", "--no-pager"};
    probe.deadline = std::chrono::seconds(3);
    auto r = tivra_base::run_process(probe);
    if (!r || !r->success()) {
      command = std::unexpected(
          std::string("keep-awake is not available on this system (systemd-inhibit cannot reach logind)"));
      return;
    }
    command = std::vector<std::string>{inhibit->string(), "--what=idle:sleep", "--who=Tivra",
                                       "--why=Keep my Mac awake for Tivra", "--mode=block", sleep->string(),
                                       "infinity"};
  });
  return command;
}

}  // namespace platform
