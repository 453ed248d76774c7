// Warm tmux.windows over 10 windows, each with a 20 MiB transcript and an
// ask store with nothing pending, against
// the cost of the tmux calls the listing needs (one list-windows plus one
// capture-pane per window), measured in the same run.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/terminal/marked_fields.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_listing.hpp"
#include "rpc_engine/terminal/window_methods.hpp"
#include "tivra_ask_store/store.hpp"

#include "../common/bench_timing.hpp"

namespace fs = std::filesystem;
namespace terminal = rpc_engine::terminal;
using bench_timing::Clock;
using bench_timing::median;
using bench_timing::ms_since;

namespace {

terminal::MethodResult list() {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, terminal::windows(tivra_base::Json::object()), boost::asio::use_future);
  io.run();
  return done.get();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tivra-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const fs::path home = root / "home";
  fs::create_directories(home / ".claude/projects");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TIVRA_TMUX_SOCKET", (root / "tmux.sock").c_str(), 1);
  ::setenv("TIVRA_RIDE1_CONFIG_DIR", (root / "cfg").c_str(), 1);
  ::setenv("TIVRA_CLAUDE_PROJECTS_DIR", (home / ".claude/projects").c_str(), 1);
  ::setenv("TIVRA_KELN_ASK_DB", (root / "asks.sqlite3").c_str(), 1);
  // The store as the card server leaves it: made, with nothing pending, so
  // every window's card lookup reads it.
  if (!tivra_ask_store::init_db(root / "asks.sqlite3")) return 1;
  ::setenv("SHELL", "/bin/sh", 1);
  ::unsetenv("TMUX");

  const std::string line = "{\"type\":\"user\",\"message\":{\"content\":\"please refactor the login flow\"}}\n";
  for (int i = 0; i < 10; ++i) {
    const fs::path work = root / ("work" + std::to_string(i));
    fs::create_directories(work);
    const fs::path proj = home / ".claude/projects" / rpc_engine::persist::project_folder_name(work.string());
    fs::create_directories(proj);
    std::ofstream out(proj / "0123abcd-0000-0000-0000-00000000000a.jsonl");
    for (std::size_t written = 0; written < 20u * 1024 * 1024; written += line.size()) out << line;
    std::vector<std::string> args = i == 0 ? std::vector<std::string>{"new-session", "-d", "-s", "mobile", "-c", work.string()}
                                           : std::vector<std::string>{"new-window", "-d", "-t", "mobile", "-c", work.string()};
    terminal::run_tmux_blocking(args);
  }

  auto cold_start = Clock::now();
  auto first = list();
  const double cold = ms_since(cold_start);
  if (!first || (*first)["windows"].size() != 10) {
    std::fprintf(stderr, "listing failed\n");
    terminal::run_tmux_blocking({"kill-server"});
    return 1;
  }
  std::vector<double> warm, tmux_only;
  for (int round = 0; round < 10; ++round) {
    auto t = Clock::now();
    list();
    warm.push_back(ms_since(t));
    t = Clock::now();
    const std::string format = terminal::listing_format(terminal::fresh_field_mark());
    terminal::run_tmux_blocking({"list-windows", "-t", "mobile", "-F", format});
    for (int i = 0; i < 10; ++i) terminal::run_tmux_blocking({"capture-pane", "-p", "-J", "-t", "mobile:" + std::to_string(i)});
    tmux_only.push_back(ms_since(t));
  }
  std::printf("cold listing: %.1f ms\n", cold);
  std::printf("warm listing (median of 10): %.1f ms\n", median(warm));
  std::printf("tmux calls alone, sequential (1 list-windows + 10 capture-pane, median): %.1f ms\n", median(tmux_only));
  std::printf("ratio warm / tmux calls: %.2f\n", median(warm) / median(tmux_only));
  terminal::run_tmux_blocking({"kill-server"});
  fs::remove_all(root);
  return 0;
}
