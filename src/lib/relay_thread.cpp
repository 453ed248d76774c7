#include "lib/relay_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "app_state/start_relay.hpp"
#include "lib/relay_runtime.hpp"
#include "rpc_engine/ask_store/route_pool.hpp"
#include "rpc_engine/decisions/feed.hpp"
#include "rpc_engine/persist/reboot_resilience.hpp"
#include "rpc_engine/router/blocking.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"

namespace tivra_desktop {
namespace {

namespace asio = boost::asio;

// Serves the runtime until it stops. A handler's exception comes out of
// run(): it is logged and the thread goes on serving, so one failed task
// never ends the program.
void serve_relay_runtime(asio::io_context& io) {
  bool stopped = false;
  while (!stopped)
    tivra_base::run_guarded("a relay runtime task", [&] {
      io.run();
      stopped = true;
    });
}

class AsioRelayRuntime final : public RelayRuntime {
 public:
  asio::io_context& io() override { return io_; }

  // Worker threads that serve io() besides the relay thread itself.
  void start_workers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      tivra_base::start_detached_thread("tivra-relay-io", [this] { serve_relay_runtime(io_); });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_alive_{io_.get_executor()};
};

std::atomic<RelayRuntime*> g_runtime{nullptr};

std::size_t io_thread_count() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw == 0 ? 2 : hw, 2, 4);
}

asio::awaitable<void> relay_start_task() {
  auto started = co_await app_state::start_relay();
  if (!started) tivra_base::log_line("[tivra] headless start_relay failed: " + started.error());
  rpc_engine::persist::spawn_reboot_resilience();
  // Everything started above lives on this runtime, which is never stopped.
}

void relay_thread_body() {
  ::pthread_setname_np(::pthread_self(), "tivra-relay");
  AsioRelayRuntime* runtime = nullptr;
  try {
    // Never freed: the runtime lives as long as the process.
    runtime = new AsioRelayRuntime();
    runtime->start_workers(io_thread_count() - 1);
    // The two pools beside it (built once, on first use), so that a pool
    // that cannot start a thread fails here and not inside a task.
    (void)rpc_engine::blocking_executor();
    (void)rpc_engine::ask_store::server::route_executor();
  } catch (const std::exception& e) {
    tivra_base::log_line(std::string("[tivra] relay runtime build failed: ") + e.what());
    return;
  }
  g_runtime.store(runtime, std::memory_order_release);
  // While the relay connects, the decision log is read once, so that no
  // call the phone waits on has to scan all of it.
  asio::post(rpc_engine::blocking_executor(), [] {
    try {
      rpc_engine::decisions::read_log_ahead();
    } catch (const std::exception& e) {  // out of memory: the first call reads it all instead
      tivra_base::log_line(std::string("[tivra] decision log read-ahead failed: ") + e.what());
    }
  });
  asio::co_spawn(runtime->io(), relay_start_task(), asio::detached);
  serve_relay_runtime(runtime->io());
}

}  // namespace

RelayRuntime* relay_runtime() { return g_runtime.load(std::memory_order_acquire); }

std::expected<std::thread, std::string> spawn_relay_thread() {
  try {
    return std::thread(relay_thread_body);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tivra_desktop
