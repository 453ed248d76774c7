#include "rpc_engine/terminal/tab_mark.hpp"

#include <chrono>

#include "platform/process_environment.hpp"
#include "platform/process_start.hpp"
#include "tivra_base/encoding.hpp"

namespace rpc_engine::terminal {
namespace {

std::int64_t wall_clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TabAttempt begin_tab_attempt(bool in_shell_environment) {
  const auto now = wall_clock_seconds();
  return TabAttempt{tivra_base::hex_lower(tivra_base::random_bytes(12)), in_shell_environment, now, now};
}

void end_tab_attempt(TabAttempt& attempt) { attempt.ended = wall_clock_seconds(); }

std::vector<std::string> tab_mark_environment(const TabAttempt& attempt) {
  return {"-e", std::string(kTabMarkVariable) + "=" + attempt.mark};
}

std::vector<std::string> tab_mark_command(const std::string& target, const TabAttempt& attempt) {
  return {"set-option", "-w", "-t", target, kTabMarkOption, attempt.mark};
}

bool window_made_by(const persist::WindowState& window, const TabAttempt& attempt) {
  if (attempt.mark.empty()) return false;
  if (!window.tab_mark.empty()) return window.tab_mark == attempt.mark;
  if (persist::bears_a_mark_of_ours(window)) return false;
  if (attempt.in_shell_environment) return window.shell_mark == attempt.mark;
  // A shell some other attempt marked is that attempt's. Start times are
  // whole seconds, counted from a boot time that is too.
  return !window.shell_mark && window.shell_started && *window.shell_started >= attempt.began - 1 &&
         *window.shell_started <= attempt.ended + 1;
}

void read_shell_facts(std::map<std::int64_t, persist::WindowState>& windows) {
  for (auto& [index, window] : windows) {
    if (persist::bears_a_mark_of_ours(window) || window.pane_pid <= 0) continue;
    window.shell_mark = platform::process_environment_value(window.pane_pid, kTabMarkVariable);
    window.shell_started = platform::process_start_time(window.pane_pid);
  }
}

}  // namespace rpc_engine::terminal
