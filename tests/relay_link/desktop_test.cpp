// The desktop program itself, pointed at the test relay by TIVRA_RELAY_URL:
// it registers with its stored identity, and comes back after the relay
// is killed and restarted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_relay.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;
extern char** environ;

namespace {

using test_relay::TestRelay;

// A loopback port nobody listens on right now, for the card server.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class DesktopProcess {
 public:
  DesktopProcess(const fs::path& home, const std::string& relay_url, const std::string& ask_port) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string name = kv.substr(0, kv.find('='));
      if (name == "HOME" || name.rfind("TIVRA_", 0) == 0 || name.rfind("TMUX", 0) == 0) continue;
      vars.push_back(kv);
    }
    vars.push_back("HOME=" + home.string());
    vars.push_back("TIVRA_RELAY_URL=" + relay_url);
    vars.push_back("TIVRA_KELN_ASK_PORT=" + ask_port);
    vars.push_back("TIVRA_PERSIST_LOG=" + (home / "persist.log").string());
    // A private tmux socket and no session keeper: no tmux server here.
    vars.push_back("TIVRA_TMUX_SOCKET=" + (home / "tmux.sock").string());
    vars.push_back("TIVRA_SESSION_RECONCILER_DISABLED=1");
    // The relay link alone: no setup run beside it.
    vars.push_back("TIVRA_HEADLESS_SETUP_DISABLED=1");
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
    char* argv[] = {const_cast<char*>(TIVRA_DESKTOP_BIN), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, TIVRA_DESKTOP_BIN, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~DesktopProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class DesktopRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("relay-desktop");
    home_ = temp_dir_->path();
  }
  void TearDown() override { temp_dir_.reset(); }

  std::string trace() const {
    auto t = tivra_base::read_file(home_ / "Library/Logs/tivra-trace.log");
    return t ? *t : std::string();
  }

  // The routing key of the identity the program created under HOME.
  std::string routing_key() const {
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
      if (entry.path().filename() != "tivra-desktop-keypair.json") continue;
      auto text = tivra_base::read_file(entry.path());
      if (!text) continue;
      auto j = tivra_base::parse_json(*text);
      if (j) return tivra_base::get_string(*j, "ed25519_public_b64").value_or("");
    }
    return {};
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
};

TEST_F(DesktopRelay, RegistersAndComesBackAfterTheRelayIsKilled) {
  TestRelay relay;
  DesktopProcess desktop(home_, relay.ws_url(), std::to_string(free_port()));
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay.hellos_accepted() >= 1; }, std::chrono::seconds(60)))
      << trace();
  std::string key;
  ASSERT_TRUE(TestRelay::wait_for([&] { return !(key = routing_key()).empty(); }));
  EXPECT_TRUE(TestRelay::wait_for([&] { return relay.is_registered(key); }));
  ASSERT_TRUE(TestRelay::wait_for(
      [&] { return trace().find("[tivra-relay] lifecycle: connected (registered routing key, connects=1)") !=
                   std::string::npos; }));

  ASSERT_TRUE(relay.restart());
  ASSERT_TRUE(TestRelay::wait_for(
      [&] { return trace().find("[tivra-relay] lifecycle: dropped (drops=1); backing off then reconnecting") !=
                   std::string::npos; }))
      << trace();
  // The first retry after a registration waits at most 2 s.
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay.hellos_accepted() >= 2; }, std::chrono::seconds(15)))
      << trace();
  EXPECT_TRUE(TestRelay::wait_for([&] { return relay.is_registered(key); }));
}

}  // namespace
