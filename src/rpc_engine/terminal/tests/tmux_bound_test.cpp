// A tmux server that hangs: every call waits out its deadline, and however
// many calls come at once the desktop never runs more threads for them
// than the off-runtime pool's bound.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app_state/off_runtime_pool.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_test/temp_dir.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace rpc_engine::terminal;

namespace {

struct ScopedVar {
  ScopedVar(const char* n, const std::string& v) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    ::setenv(n, v.c_str(), 1);
  }
  ~ScopedVar() {
    if (old) ::setenv(name, old->c_str(), 1);
    else ::unsetenv(name);
  }
  const char* name;
  std::optional<std::string> old;
};

// A tmux on the test seam that never answers, on a socket of its own.
struct HangingTmux {
  HangingTmux() {
    std::ofstream(fake) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(fake, fs::perms::owner_all);
  }
  tivra_test::TempDir dir{"hung-tmux"};
  fs::path fake = dir.path() / "tmux";
  ScopedVar gate{"TIVRA_GATE_TEST_PATHS", "1"};
  ScopedVar bin{"TIVRA_TMUX_BIN", fake.string()};
  ScopedVar sock{"TIVRA_TMUX_SOCKET", (dir.path() / "tmux.sock").string()};
};

std::size_t task_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

TEST(HungTmux, ManyCallsAtOnceStayWithinThePoolsBound) {
  HangingTmux tmux;

  const std::size_t before = task_count();
  asio::io_context io;
  const std::size_t limit = asio::use_service<app_state::OffRuntimePool>(io).limit();
  const std::size_t calls = limit + limit / 2;
  std::vector<std::future<std::expected<CommandOutput, rpc_engine::RpcError>>> answers;
  for (std::size_t i = 0; i < calls; ++i)
    answers.push_back(asio::co_spawn(io, run_tmux({"list-windows"}), asio::use_future));

  std::atomic<bool> done{false};
  std::size_t most = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      most = std::max(most, task_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread runner([&io] { io.run(); });
  runner.join();
  done = true;
  sampler.join();

  for (auto& a : answers) {
    const auto got = a.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "tmux timeout");
  }
  // The sampler, the runner, and the pool's threads at most.
  EXPECT_LE(most, before + 2 + limit);
  EXPECT_EQ(asio::use_service<app_state::OffRuntimePool>(io).peak_threads(), limit);
}

// A session check that tmux does not answer in time fails at once: the
// caller does not queue on the session guard (held here, as the reconciler
// holds it across its own tmux calls) behind every other waiter's deadline.
TEST(HungTmux, SessionCheckPastItsDeadlineDoesNotWaitForTheGuard) {
  HangingTmux tmux;

  ASSERT_TRUE(session_guard().try_lock_for_tests());
  asio::io_context io;
  auto answer = asio::co_spawn(io, ensure_session(), asio::use_future);
  std::thread runner([&io] { io.run(); });
  // Only a bound on a hang: the check alone ends within its 4 s deadline.
  const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  session_guard().unlock();
  runner.join();
  ASSERT_TRUE(answered) << "the caller waited for the session guard";
  const auto got = answer.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, kTmuxTimeout);
}
