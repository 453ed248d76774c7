// End to end: one desktop per user. Starts that race on a fresh HOME, a
// second start beside a running window, and odd entries where the guard's
// lock and socket belong: exactly one instance runs, with the identity it
// stored, and the phone keeps reaching it through the relay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_process.hpp"
#include "phone_calls.hpp"
#include "phone_sim.hpp"
#include "test_relay.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;

namespace {

using startup_test::read_text;
using test_relay::TestRelay;
using GuardJson = nlohmann::json;

constexpr auto kStartLimit = std::chrono::seconds(60);
const std::string kHandedOver = "[tivra] another instance is running; asked it to show its window, this launch ends (";

struct StoredIdentity {
  std::string box_public;   // what the phone seals to
  std::string routing_key;  // what the relay routes by
};

class OneInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("guard");
    root_ = temp_dir_->path();
    fresh_home();
  }
  void TearDown() override {
    tivra_base::ProcessSpec stop;
    stop.argv = {"tmux", "-S", (root_ / "tmux.sock").string(), "kill-server"};
    stop.deadline = std::chrono::seconds(4);
    (void)tivra_base::run_process(stop);
    temp_dir_.reset();
  }

  void fresh_home() {
    std::error_code ec;
    fs::remove_all(root_ / "home", ec);
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
  }

  startup_test::EnvChanges env(bool display) const {
    startup_test::EnvChanges e = {{"HOME", home_.string()},
                                  {"TIVRA_RELAY_URL", relay_.ws_url()},
                                  {"TIVRA_KELN_ASK_PORT", port_},
                                  {"TIVRA_PERSIST_LOG", (root_ / "persist.log").string()},
                                  {"TIVRA_TMUX_SOCKET", (root_ / "tmux.sock").string()},
                                  {"TIVRA_SESSION_RECONCILER_DISABLED", "1"},
                                  {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
                                  {"XDG_CONFIG_HOME", (home_ / ".config").string()}};
    if (display) {
      e.insert(e.end(), {{"TIVRA_GATE_TEST_PATHS", "1"},
                         {"TIVRA_WEBVIEW_SOFTWARE", "1"},
                         {"TIVRA_KILL_SWITCH_WATCHER_DISABLED", "1"},
                         {"TIVRA_PREFLIGHT_RESUME_DISABLED", "1"}});
    } else {
      e.insert(e.end(),
               {{"TIVRA_HEADLESS_SETUP_DISABLED", "1"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    }
    return e;
  }
  std::unique_ptr<startup_test::DesktopProcess> start(
      bool display = false, startup_test::StandardOutput output = startup_test::StandardOutput::Pipe) const {
    auto p = std::make_unique<startup_test::DesktopProcess>(*temp_dir_, root_.string(), env(display),
                                                            TIVRA_DESKTOP_BIN, output);
    EXPECT_TRUE(p->started());
    return p;
  }

  fs::path keys() const { return home_ / "Library/Application Support/Tivra"; }
  std::string trace() const { return read_text(home_ / "Library/Logs/tivra-trace.log"); }

  std::optional<StoredIdentity> stored_identity() const {
    GuardJson j = GuardJson::parse(read_text(keys() / "tivra-desktop-keypair.json"), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return StoredIdentity{j.value("public_b64", ""), j.value("ed25519_public_b64", "")};
  }

  // The phone counts as paired once its record is stored.
  void pair(const phone_sim::PhoneSim& phone) const {
    GuardJson peer = {{"peer_pubkey_b64", phone.box_public_b64()},
                      {"peer_routing_pubkey_b64", phone.routing_key_b64()}};
    ASSERT_TRUE(tivra_base::atomic_write_file(keys() / "tivra-desktop-peer.json", peer.dump(), 0600));
  }

  // One sealed request to the stored identity; true once its sealed answer
  // has come back and opened with that identity's key.
  static bool answered(phone_sim::PhoneSim& phone, const StoredIdentity& id, const std::string& request_id) {
    return startup_test::sealed_request_answered(phone, id.box_public, id.routing_key, request_id);
  }

  TestRelay relay_;
  std::string port_ = std::to_string(startup_test::free_port());
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, home_;
};

TEST_F(OneInstance, TwoStartsAtOnceOnAFreshHomeLeaveOneInstanceWithOneIdentity) {
  phone_sim::PhoneSim phone;
  ASSERT_TRUE(phone.connect(relay_.ws_url()));
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fresh_home();
    const std::size_t hellos_before = relay_.hellos_accepted();
    auto a = start();
    auto b = start();
    ASSERT_TRUE(TestRelay::wait_for([&] { return !a->alive() || !b->alive(); }, kStartLimit)) << trace();
    auto& ended = a->alive() ? b : a;
    auto& running = a->alive() ? a : b;
    EXPECT_EQ(ended->exit_code(), 0) << ended->output() << trace();

    std::optional<StoredIdentity> id;
    ASSERT_TRUE(TestRelay::wait_for([&] { return (id = stored_identity()) && relay_.is_registered(id->routing_key); },
                                    kStartLimit))
        << trace();
    pair(phone);
    EXPECT_TRUE(answered(phone, *id, "r" + std::to_string(round))) << trace();
    EXPECT_TRUE(running->alive());
    // The start that handed over never made keys or registered.
    EXPECT_EQ(relay_.hellos_accepted(), hellos_before + 1);
    const std::string log = trace();
    EXPECT_NE(log.find(kHandedOver), std::string::npos) << log;
    EXPECT_EQ(log.find("database is locked"), std::string::npos) << log;
    for (const auto& entry : fs::directory_iterator(keys()))
      EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
    running->kill();
  }
}

TEST_F(OneInstance, ASecondStartUnderADisplayLeavesTheRunningOneOnThePhone) {
  if (!window::testing::Xvfb::start_once()) GTEST_SKIP() << "Xvfb is not available";
  auto first = start(/*display=*/true);
  std::optional<StoredIdentity> id;
  ASSERT_TRUE(TestRelay::wait_for([&] { return (id = stored_identity()) && relay_.is_registered(id->routing_key); },
                                  kStartLimit))
      << trace();
  ASSERT_TRUE(TestRelay::wait_for([&] { return trace().find("setup hook fired") != std::string::npos; },
                                  std::chrono::seconds(120)))
      << trace();
  phone_sim::PhoneSim phone;
  ASSERT_TRUE(phone.connect(relay_.ws_url()));
  pair(phone);
  ASSERT_TRUE(answered(phone, *id, "before")) << trace();

  const std::size_t hellos_before = relay_.hellos_accepted();  // the first instance's and the phone's
  auto second = start(/*display=*/true);
  ASSERT_TRUE(TestRelay::wait_for([&] { return !second->alive(); }, kStartLimit)) << trace();
  EXPECT_EQ(second->exit_code(), 0) << second->output();
  ASSERT_TRUE(TestRelay::wait_for(
      [&] { return trace().find("[tivra] second launch refused, focused existing instance") != std::string::npos; }))
      << trace();
  EXPECT_EQ(relay_.hellos_accepted(), hellos_before) << "the second start registered with the relay";
  EXPECT_TRUE(answered(phone, *id, "after")) << trace();
  EXPECT_TRUE(first->alive());

  // A start in a terminal beside the window brings the window forward too:
  // the window's pairing screen shows the code, which a fresh one would void.
  auto in_terminal = start(/*display=*/true, startup_test::StandardOutput::Terminal);
  ASSERT_TRUE(TestRelay::wait_for([&] { (void)in_terminal->output(); return !in_terminal->alive(); }, kStartLimit));
  EXPECT_EQ(in_terminal->exit_code(), 0);
  EXPECT_NE(in_terminal->output().find("[tivra] Tivra is already running with its window, which was brought "
                                       "forward: pair the phone from there."),
            std::string::npos)
      << in_terminal->output();
  EXPECT_EQ(in_terminal->output().find("tivra://pair?"), std::string::npos);
  ASSERT_TRUE(TestRelay::wait_for([&] {
    const std::string log = trace();
    std::size_t n = 0;
    for (auto at = log.find("[tivra] second launch refused, focused existing instance"); at != std::string::npos;
         at = log.find("[tivra] second launch refused, focused existing instance", at + 1))
      ++n;
    return n == 2;
  })) << trace();
  EXPECT_TRUE(answered(phone, *id, "still paired")) << trace();
}

// Odd entries where the lock or socket belongs: what is ours to replace is
// replaced (a link is never followed) and the start stays guarded; what is
// not ends the start before it makes keys or speaks to the relay.
TEST_F(OneInstance, OddEntriesNeverLeaveAStartUnguarded) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& keys, const fs::path& outside);
    const char* refusal;  // what the log says after the path; empty: the start runs, guarded
  };
  const Case cases[] = {
      {"lock a link", [](const fs::path& k, const fs::path& out) { fs::create_symlink(out, k / "tivra-desktop.lock"); },
       ""},
      {"lock a folder", [](const fs::path& k, const fs::path&) { fs::create_directory(k / "tivra-desktop.lock"); }, ""},
      {"socket a folder", [](const fs::path& k, const fs::path&) { fs::create_directory(k / "tivra-desktop.sock"); },
       ""},
      {"lock a folder with a file in it",
       [](const fs::path& k, const fs::path&) {
         fs::create_directory(k / "tivra-desktop.lock");
         (void)tivra_base::atomic_write_file(k / "tivra-desktop.lock/notes", "x");
       },
       " is a folder with files in it \u2014 this start ends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_home();
    fs::create_directories(keys());
    fs::permissions(keys(), fs::perms::owner_all);
    const fs::path outside = root_ / "outside";
    fs::remove(outside);
    c.make(keys(), outside);
    const std::size_t hellos_before = relay_.hellos_accepted();

    auto first = start();
    if (*c.refusal) {
      ASSERT_TRUE(TestRelay::wait_for([&] { return !first->alive(); }, kStartLimit)) << trace();
      EXPECT_EQ(first->exit_code(), 1);
      EXPECT_NE(trace().find("[tivra] single-instance guard unavailable: " + (keys() / "tivra-desktop.lock").string() +
                             c.refusal),
                std::string::npos)
          << trace();
      EXPECT_FALSE(fs::exists(keys() / "tivra-desktop-keypair.json"));
      EXPECT_EQ(relay_.hellos_accepted(), hellos_before);
      continue;
    }
    ASSERT_TRUE(TestRelay::wait_for([&] { return relay_.hellos_accepted() > hellos_before || !first->alive(); },
                                    kStartLimit))
        << trace();
    ASSERT_TRUE(first->alive()) << trace();
    EXPECT_FALSE(fs::exists(outside)) << "the link was followed";
    auto second = start();
    ASSERT_TRUE(TestRelay::wait_for([&] { return !second->alive(); }, kStartLimit)) << trace();
    EXPECT_EQ(second->exit_code(), 0);
    EXPECT_NE(trace().find(kHandedOver + "focused)"), std::string::npos) << trace();
    EXPECT_EQ(relay_.hellos_accepted(), hellos_before + 1);
    first->kill();
  }
}

}  // namespace
