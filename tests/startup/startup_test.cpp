// End to end: start tivra-desktop with a private HOME, let it reach its
// relay thread, end it, and read what it wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using startup_test::read_text;

const std::string kTmuxWarning = "[tivra] WARNING: launched from inside tmux — stripping TMUX env (TMUX, TMUX_PANE)";
const std::string kArming = "reboot resilience arming (restore + ticker + 8097)";

struct Run {
  std::string stderr_text;
  bool reached = false;
};

// Starts the program in `cwd` (in the test's `folder`) with the given
// environment changes, waits
// (at most 60 s) until `ready` holds for what it wrote, lets it run a
// moment longer, then kills it.
Run run_desktop(const tivra_test::TempDir& folder, const fs::path& cwd, const startup_test::EnvChanges& env,
                const std::function<bool(const std::string& stderr_text)>& ready) {
  startup_test::DesktopProcess desktop(folder, cwd.string(), env);
  EXPECT_TRUE(desktop.started());
  Run run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(desktop.output())) {
      run.reached = true;
      break;
    }
    if (!desktop.alive()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (desktop.alive()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still alive, still serving
    EXPECT_TRUE(desktop.alive()) << "the program ended by itself";
    desktop.kill();
  }
  run.stderr_text = desktop.output();
  return run;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::vector<std::string> tables_of(const fs::path& db_path) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return names;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("startup");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    work_ = root_ / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    port_ = std::to_string(startup_test::free_port());
  }
  void TearDown() override { temp_dir_.reset(); }

  startup_test::EnvChanges env(std::optional<std::string> home) const {
    return {{"HOME", home},
            {"TMUX", "x"},
            {"TMUX_PANE", "%1"},
            {"TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws"},
            {"TIVRA_KELN_ASK_PORT", port_},
            {"TIVRA_PERSIST_LOG", (root_ / "persist.log").string()},
            // A private tmux socket and no session keeper: these tests
            // start no tmux server and never reach the user's own.
            {"TIVRA_TMUX_SOCKET", (root_ / "tmux.sock").string()},
            {"TIVRA_SESSION_RECONCILER_DISABLED", "1"},
            // Start-up alone: no setup run beside it.
            {"TIVRA_HEADLESS_SETUP_DISABLED", "1"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
  fs::path trace() const { return home_ / "Library/Logs/tivra-trace.log"; }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, home_, work_;
  std::string port_;
};

TEST_F(Startup, WritesTheTraceLogBuildsStateAndKeepsRunning) {
  auto ready = [&](const std::string&) { return read_text(trace()).find(kArming) != std::string::npos; };
  auto first = run_desktop(*temp_dir_, work_, env(home_.string()), ready);
  ASSERT_TRUE(first.reached) << read_text(trace()) << first.stderr_text;
  // Everything went to the trace log. With no phone paired the pairing
  // code is also printed where the program was started: the same block
  // the log holds, nothing else.
  if (!first.stderr_text.empty()) {
    EXPECT_TRUE(first.stderr_text.starts_with("[tivra] No phone is paired. ")) << first.stderr_text;
    EXPECT_NE(read_text(trace()).find(first.stderr_text), std::string::npos) << first.stderr_text;
  }
  struct stat st {};
  ASSERT_EQ(::stat(trace().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the trace log is the user's own";
  ASSERT_EQ(::stat(trace().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string log = read_text(trace());
  const auto boot =
      testing::ContainsRegex("^\n=== [[]tivra[]] boot pid=[0-9]+ time=SystemTime [{] tv_sec: [0-9]+, tv_nsec: [0-9]+ [}] ===\n");
  EXPECT_THAT(log, boot);
  EXPECT_NE(log.find("\n" + kTmuxWarning + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n[tivra] memory bridge: cwd=" + home_.string() + " ($HOME fallback (no $HOME/code/CLAUDE.md))\n"),
            std::string::npos)
      << log;
  EXPECT_LT(log.find(kTmuxWarning), log.find("[tivra] memory bridge:"));

  const fs::path data = home_ / "Library/Application Support/com.tivra.desktop";
  EXPECT_EQ(tables_of(data / "sessions.db"),
            (std::vector<std::string>{"pair_auths", "pair_memory", "pair_settings", "pair_skills",
                                      "seen_envelope_nonce_blocks", "seen_envelope_nonce_key", "seen_envelope_nonces"}));
  EXPECT_EQ(mode_of(data), 0700u);
  for (const char* f : {"sessions.db", "sessions.db-wal", "sessions.db-shm"}) EXPECT_EQ(mode_of(data / f), 0600u) << f;
  const fs::path keys = home_ / "Library/Application Support/Tivra";
  EXPECT_EQ(mode_of(keys), 0700u);
  EXPECT_EQ(mode_of(keys / "tivra-desktop-keypair.json"), 0600u);
  const std::string identity = read_text(keys / "tivra-desktop-keypair.json");
  EXPECT_NE(identity.find("\"ed25519_public_b64\""), std::string::npos);
  EXPECT_NE(read_text(root_ / "persist.log").find(" INFO " + kArming), std::string::npos);

  // A second start appends its own boot line after an empty line and keeps the identity.
  auto two_boots = [&](const std::string&) {
    const auto t = read_text(trace());
    const auto second = t.find("=== [tivra] boot", t.find("=== [tivra] boot") + 1);
    return second != std::string::npos && t.find(kArming, second) != std::string::npos;
  };
  auto second = run_desktop(*temp_dir_, work_, env(home_.string()), two_boots);
  ASSERT_TRUE(second.reached) << read_text(trace());
  const std::string both = read_text(trace());
  EXPECT_EQ(both.rfind(log, 0), 0u) << "the first run's lines are kept";
  EXPECT_THAT(both.substr(log.size()), boot) << both;
  EXPECT_EQ(read_text(keys / "tivra-desktop-keypair.json"), identity);
}

TEST_F(Startup, WithoutHomeLinesStayOnInheritedStderr) {
  auto ready = [](const std::string& err) { return err.find(kArming) != std::string::npos; };
  auto run = run_desktop(*temp_dir_, work_, env(std::nullopt), ready);
  ASSERT_TRUE(run.reached) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find("=== [tivra] boot"), std::string::npos);
  EXPECT_NE(run.stderr_text.find(kTmuxWarning + "\n"), std::string::npos) << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("[tivra] memory bridge: disabled (HOME unset or unusable; bridge disabled)\n"),
            std::string::npos)
      << run.stderr_text;
  EXPECT_FALSE(fs::exists(work_ / "Library/Logs"));
  // The state still comes up, relative to the working folder.
  EXPECT_EQ(mode_of(work_ / "Library/Application Support/Tivra/tivra-desktop-keypair.json"), 0600u);
  EXPECT_FALSE(tables_of(work_ / "Library/Application Support/com.tivra.desktop/sessions.db").empty());
}

TEST_F(Startup, UnreadableKeyStoreStopsTheProgram) {
  const fs::path keys = home_ / "Library/Application Support/Tivra";
  fs::create_directories(keys / "tivra-desktop-keypair.json");
  auto run = run_desktop(*temp_dir_, work_, env(home_.string()), [](const std::string&) { return false; });
  EXPECT_FALSE(run.reached);
  std::string log = read_text(trace());
  EXPECT_NE(log.find("keystore must be readable at startup: keystore I/O: "), std::string::npos) << log;
  EXPECT_EQ(log.find("[tivra] memory bridge:"), std::string::npos);

  // The key store's folder a file: the single-instance guard, which lives
  // there too, cannot be taken, and the start ends before the key store.
  fs::remove_all(keys);
  tivra_base::atomic_write_file(keys, "not a folder");
  run = run_desktop(*temp_dir_, work_, env(home_.string()), [](const std::string&) { return false; });
  EXPECT_FALSE(run.reached);
  log = read_text(trace());
  EXPECT_NE(log.find("[tivra] single-instance guard unavailable: " + keys.string() + " is not a folder"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[tivra] memory bridge:"), std::string::npos);
}

}  // namespace
