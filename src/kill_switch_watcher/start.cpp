#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include "kill_switch_watcher/watcher.hpp"
#include "push_approval/send.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/log.hpp"
#include "tivra_modes/modes.hpp"

namespace kill_switch_watcher {
namespace {

namespace modes = rpc_engine::modes;

constexpr auto kPoll = std::chrono::seconds(5);

std::mutex g_started_mutex;
bool g_started = false;

// The watcher runs on a thread of its own rather than the window's task
// pool: it never ends, and the pool waits for its tasks when it shuts down.
// The thread is stopped and joined at process exit.
std::jthread& watcher_thread() {
  static std::jthread thread;
  return thread;
}

void run(std::stop_token stop) {
  tivra_base::log_line(
      "[tivra-ks-watcher] started (poll=5s, count>8, rss>50% RAM, trip soft=3 hard=2 ticks, clear=6 ticks)");
  WatcherState state;
  const Env env = real_env();
  std::mutex m;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    if (supervision::uninstalled()) {
      tivra_base::log_line("[tivra-ks-watcher] Tivra was uninstalled — watcher stops");
      return;
    }
    try {
      tick(state, env);
    } catch (const std::exception& e) {
      tivra_base::log_line(std::string("[tivra-ks-watcher] WATCHER-TICK PANIC caught (non-fatal, loop CONTINUES): ") +
                           e.what() + " — auto-protection survives; investigate this panic");
    } catch (...) {
      tivra_base::log_line(
          "[tivra-ks-watcher] WATCHER-TICK PANIC caught (non-fatal, loop CONTINUES): <non-string panic payload> — "
          "auto-protection survives; investigate this panic");
    }
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, kPoll, [] { return false; });
  }
}

}  // namespace

std::uint64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    tivra_base::log_line(
        "[tivra-ks-watcher] system clock before epoch (clock reads before 1970) — recommend cooldown disabled this "
        "cycle (warnings fire freely, safe direction)");
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Env real_env() {
  Env env;
  env.read_mode = [] {
    return modes::get_mode(modes::mode_path(modes::KILL_SWITCH_MODE.path_variable, modes::KILL_SWITCH_MODE.file_name),
                           modes::KILL_SWITCH_MODE.allowed, modes::KILL_SWITCH_MODE.default_word);
  };
  env.collect = [] { return collect_signals(); };
  env.now_unix = [] { return now_unix(); };
  env.target = [] { return owner_push_target(); };
  env.send_card = [](const push_approval::ApprovalCard& card) { return push_approval::send_approval(card); };
  env.send_clear = [](const push_approval::ClearCard& card) { return push_approval::send_clear(card); };
  env.marker = modes::kill_switch_auto_trip_path();
  return env;
}

void start() {
  const char* disabled = std::getenv("TIVRA_KILL_SWITCH_WATCHER_DISABLED");
  if (disabled && std::string_view(disabled) == "1") {
    tivra_base::log_line("[tivra-ks-watcher] disabled via TIVRA_KILL_SWITCH_WATCHER_DISABLED=1 — not starting");
    return;
  }
  {
    std::lock_guard lock(g_started_mutex);
    if (g_started) return;
    g_started = true;
  }
  watcher_thread() = std::jthread(run);
}

}  // namespace kill_switch_watcher
