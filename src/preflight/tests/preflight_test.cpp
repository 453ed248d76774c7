#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_http/server.hpp"
#include "preflight/checks.hpp"
#include "python_runtime/python_runtime.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tmux_runtime/tmux_runtime.hpp"
#include "tivra_base/computer_word.hpp"

namespace preflight {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;

class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.env.set("PATH", box_.bin().string());
    box_.pin_system_folders(box_.root() / "none");
  }
  SetupSandbox box_;
};

TEST_F(PreflightTest, EightItemsUnderTheForceVariables) {
  fake_http::Server relay;
  relay.script("GET", "/health", {fake_http::Response{503, "down"}});
  box_.env.set("TIVRA_RELAY_HEALTH_URL", relay.base_url() + "/health");
  box_.env.set("TIVRA_PREFLIGHT_FORCE_OS", " 13 ");
  box_.env.set("TIVRA_PREFLIGHT_FORCE_DISK_FREE", std::to_string(300ull << 20));
  box_.env.set("TIVRA_PREFLIGHT_FORCE_KEYCHAIN", "ok");
  auto items = run();
  ASSERT_EQ(items.size(), 8u);
  const char* names[] = {"os", "disk", "data_dir", "keychain", "claude", "python", "tmux", "relay"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(items[i].name, names[i]);
  EXPECT_EQ(items[0].detail, "macOS 13.0 on x86_64 \u2014 supported");
  EXPECT_EQ(items[1].detail, "300 MB free (need 251 MB)");
  EXPECT_EQ(items[2].detail, "setup folders are writable");
  EXPECT_TRUE(fs::exists(box_.home() / ".claude"));
  EXPECT_EQ(items[3].detail, "keychain reachable");
  EXPECT_EQ(items[4].detail, "Claude Code will be installed on first run");
  // No build is pinned for this system: the runtimes are for the user to
  // install, and the items say how.
  EXPECT_EQ(items[5].detail, "Python missing: " + python_runtime::status().detail);
  EXPECT_EQ(items[6].detail, "Terminal engine missing: " + tmux_runtime::status().detail);
  EXPECT_NE(items[6].detail.find("sudo apt install tmux"), std::string::npos);
  EXPECT_EQ(items[7].detail, "relay health returned HTTP 503 Service Unavailable");
  EXPECT_FALSE(items[7].ok);
  EXPECT_TRUE(items[7].advisory);
  EXPECT_FALSE(blocker_from(items));  // a failed relay probe never blocks
}

TEST_F(PreflightTest, BlockingOutcomesAndTheirTexts) {
  box_.env.set("TIVRA_PREFLIGHT_FORCE_OS", "12.7.4");
  EXPECT_EQ(check_os().detail, "Tivra needs macOS 13.0 or later. This Mac is macOS 12.7.");
  box_.env.set("TIVRA_PREFLIGHT_FORCE_OS", "v14");
  EXPECT_EQ(check_os().detail, "couldn't read the macOS version (assuming supported) on x86_64");

  box_.env.set("TIVRA_PREFLIGHT_FORCE_DISK_FREE", std::to_string(150ull << 20));
  auto disk = check_disk();
  EXPECT_EQ(disk.detail, "Not enough disk space to finish setup. Free up about 101 MB (only 150 MB free), then tap Fix.");
  auto b = blocker_from({disk});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->action, "retry");
  box_.env.set("TIVRA_PREFLIGHT_FORCE_DISK_FREE", "lots");
  EXPECT_EQ(check_disk().detail, "couldn't read free disk space (skipping the check)");

  fs::path ro = box_.root() / "readonly";
  fs::create_directories(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  box_.env.set("TIVRA_PREFLIGHT_DATA_DIR", ro.string());
  auto data = check_data_dir();
  if (::geteuid() != 0) {  // root writes anywhere
    EXPECT_FALSE(data.ok);
    EXPECT_EQ(data.detail.rfind("Tivra can't write to its setup folder (can't write in " + ro.string(), 0), 0u);
    EXPECT_FALSE(fs::exists(box_.home() / ".claude"));
  }
  fs::permissions(ro, fs::perms::owner_all);

  // A folder that cannot be made, because a file stands where a parent
  // should be: the reason names the folder asked for.
  const fs::path blocked = box_.root() / "probe";
  ASSERT_TRUE(tivra_base::atomic_write_file(blocked, "a file"));
  box_.env.set("TIVRA_PREFLIGHT_DATA_DIR", (blocked / "data").string());
  EXPECT_EQ(check_data_dir().detail, "Tivra can't write to its setup folder (can't create " + (blocked / "data").string() +
                                         ": Not a directory (os error 20)). Check permissions and tap Fix.");

  box_.env.set("TIVRA_PREFLIGHT_FORCE_KEYCHAIN", "locked");
  EXPECT_EQ(check_keychain().detail, "Unlock your keychain to continue, then tap Fix.");
  box_.env.set("TIVRA_PREFLIGHT_FORCE_KEYCHAIN", "LOCKED");  // exact match only: the real probe runs
  EXPECT_TRUE(check_keychain().ok);
}

// The probes create the keychain stand-in's folder and the data folder
// when they are missing: private at once, not whatever the umask leaves.
TEST_F(PreflightTest, FoldersTheProbesCreateArePrivateUnderUmask022) {
  const mode_t old = ::umask(022);
  const auto keychain = check_keychain();
  const auto data = check_data_dir();
  ::umask(old);
  EXPECT_EQ(keychain.detail, "keychain reachable");
  EXPECT_EQ(data.detail, "setup folders are writable");
  for (const fs::path& dir : {tivra_base::paths::app_support_dir() / "keychain", tivra_base::paths::app_support_dir(),
                              tivra_base::paths::app_data_dir(), box_.home() / ".claude"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

// The number of a process that has ended (and been reaped).
pid_t preflight_ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A check leaves no probe of its own, and removes the probe files that
// processes which ended mid-check left in the folder, and nothing else: no
// other name, no folder or link of that name, nothing below the folder,
// and no probe of a process still running.
TEST_F(PreflightTest, ACheckRemovesOnlyTheProbeFilesOfEndedProcesses) {
  const fs::path data = box_.root() / "data";
  fs::create_directories(data / "below");
  const std::string ended = std::to_string(preflight_ended_process());
  const std::string probe = ".tivra-preflight-";
  enum class Kind { File, Folder, Link };
  struct Entry {
    fs::path name;
    Kind kind;
    bool stays;
  };
  const std::vector<Entry> entries = {
      {probe + ended, Kind::File, false},
      {probe + std::to_string(::getppid()), Kind::File, true},
      {probe + ended + ".tmp", Kind::File, true},
      {probe + "0" + ended, Kind::File, true},
      {probe, Kind::File, true},
      {"tivra-preflight-" + ended, Kind::File, true},
      {fs::path("below") / (probe + ended), Kind::File, true},
      {probe + std::to_string(preflight_ended_process()), Kind::Folder, true},
      {probe + std::to_string(preflight_ended_process()), Kind::Link, true},
  };
  for (const auto& e : entries) {
    if (e.kind == Kind::Folder) {
      fs::create_directory(data / e.name);
    } else if (e.kind == Kind::Link) {
      fs::create_symlink(data / "below", data / e.name);
    } else {
      ASSERT_TRUE(tivra_base::atomic_write_file(data / e.name, "ok"));
    }
  }
  box_.env.set("TIVRA_PREFLIGHT_DATA_DIR", data.string());
  EXPECT_EQ(check_data_dir().detail, "setup folders are writable");
  for (const auto& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(data / e.name)), e.stays) << e.name;
  EXPECT_FALSE(fs::exists(data / (probe + std::to_string(::getpid()))));
  EXPECT_FALSE(fs::exists(box_.home() / ".claude" / (probe + std::to_string(::getpid()))));
}

}  // namespace
}  // namespace preflight
