// Uninstall over a temp HOME holding everything the setup steps would
// have put there. Each test runs in a process of its own, so the
// process-wide uninstalled flag starts clear in every one.
#include "uninstall/uninstall.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <filesystem>
#include <fstream>
#include <set>
#include <optional>

#include "app_state/notify_unpaired.hpp"
#include "claude_install/claude_install.hpp"
#include "claude_update/claude_update.hpp"
#include "keystore/keystore.hpp"
#include "platform/login_item.hpp"
#include "preflight/resume_watcher.hpp"
#include "relay/handle.hpp"
#include "setup_status/setup_status.hpp"
#include "supervision/supervision.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "onboarding/first_run.hpp"
#include "window/commands.hpp"
#include "window/default_services.hpp"
#include "window/tests/fake_app.hpp"
#include "tivra_test/temp_dir.hpp"

namespace uninstall {
namespace {

namespace fs = std::filesystem;

const char* kPhoneKey = "cGhvbmUta2V5LWZvci10ZXN0cy0zMi1ieXRlcyE=";
const char* kRoutingKey = "cm91dGluZy1rZXktZm9yLXRlc3RzLTMyLWJ5dGU=";

void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Every path under `root`, for before/after comparisons.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

std::vector<std::string> names(const UninstallReport& r) {
  std::vector<std::string> out;
  for (const auto& s : r.steps) out.push_back(s.name);
  return out;
}

onboarding::OnboardingReport offline_report() {
  onboarding::OnboardingReport r;
  r.steps.push_back(
      {"python", onboarding::StepOutcome::failed("curl: could not resolve host", setup_failure::Cause::Network)});
  return r;
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("uninstall");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "TIVRA_BRIDGE_HOME", "TIVRA_RIDE1_CONFIG_DIR",
                             "TIVRA_PREFLIGHT_RESUME_DISABLED"})
      ::unsetenv(name);
    ::setenv("TIVRA_PREFLIGHT_FORCE_ONLINE", "1", 1);
    supervision::DELIBERATE_QUIT.store(false);
    setup_status::testing::reset();
    claude_update::testing::reset_state();
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(root_.parent_path(), ec);
    temp_dir_.reset();
  }

  fs::path data() const { return home_ / "Library/Application Support/com.tivra.desktop"; }
  fs::path support() const { return home_ / "Library/Application Support/Tivra"; }
  fs::path bridge() const { return home_ / ".tivra-bridge"; }
  fs::path plist() const { return home_ / "Library/LaunchAgents/com.korvend.tivra-bridge.plist"; }
  fs::path autostart() const { return home_ / ".config/autostart/tivra-desktop.desktop"; }
  fs::path tiv() const { return home_ / ".local/bin/tiv"; }

  // What first-run setup, pairing, the connectors and keep-running leave.
  void full_install() {
    ASSERT_TRUE(keystore::load_or_create_keypair());
    ASSERT_TRUE(keystore::save_peer({kPhoneKey, kRoutingKey}));
    put(data() / "python/bin/python3.12");
    put(data() / "python/lib/python3.12/os.py");
    put(data() / "tmux/bin/tmux");
    put(data() / "sessions.db", "SQLite format 3");
    put(data() / "first-run-complete", "");
    put(data() / "claude-config/settings.json", R"({"hooks":{}})");
    put(data() / "claude-config/.claude.json", R"({"mcpServers":{"memory":{"type":"stdio"}}})");
    put(support() / "bridge-venv/bin/python");
    put(support() / "memory-src/server.py");
    put(support() / "memory-venv/bin/python");
    put(support() / "tivra-memory-mcp.sh", "#!/bin/sh\n");
    put(support() / "supervision.json", "{\n  \"keep_alive\": true\n}");
    put(support() / "keychain/openai-api-key", "sk-test");
    put(home_ / ".tivra_identity_reset", "");
    put(plist(), "<plist/>");
    put(tiv(), "#!/bin/sh\nexec claude\n");
    ASSERT_TRUE(platform::register_login_item());
    put(bridge() / "connector-tokens/pairA/github.json", R"({"token":"gho_a"})");
    put(bridge() / "connector-tokens/pairB/slack.json", R"({"token":"xoxp-b"})");
    put(bridge() / "notes/keep.md", "mine");
    put(bridge() / "memory.db", "mine");
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_;
  fs::path home_;
};

TEST_F(Uninstall, AFullInstallIsRemovedInOrderTheBridgeKeepsItsNotesAndASecondRunFindsItAllGone) {
  full_install();
  // A connected relay link that the pair-required notice goes out on.
  auto shared = std::make_shared<relay::LinkShared>();
  shared->status.set_connected();
  app_state::Slot<relay::RelayHandle> slot;
  slot.set(std::make_shared<relay::RelayHandle>(shared));
  Seams seams;
  seams.notify_phone = [&] { return app_state::notify_peer_unpaired(slot).text(); };

  auto first = run(seams);
  const std::vector<std::string> order = {"relay-deregister", "bridge-launchagent",    "bridge-venv",
                                          "python-runtime",   "tmux-runtime",          "sessions-db",
                                          "tivra-app-support", "tivra-db-root",        "identity-reset-marker",
                                          "supervision-login-item", "bridge-connector-tokens", "ask-store",
                                          "agent-folder-files", "tiv-launcher",    "program-logs"};
  EXPECT_EQ(names(first), order);
  for (const auto& s : first.steps) EXPECT_TRUE(s.ok) << s.name << ": " << s.detail;
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.steps[0].detail, "phone notified to re-pair; local peer + identity keypair destroyed");
  EXPECT_EQ(first.steps[1].detail, "no launch agents on this system \u2014 com.korvend.tivra-bridge bootout skipped "
                                   "(no-op); removed " + plist().string());
  EXPECT_EQ(first.steps[3].detail, "removed " + (data() / "python").string());
  EXPECT_EQ(first.steps[5].detail, "removed " + (data() / "sessions.db").string());
  EXPECT_EQ(first.steps[9].detail, "removed Tivra Login Item + keep-alive toggle (if present)");
  const std::string tokens_detail = first.steps[10].detail;
  EXPECT_TRUE(tokens_detail.starts_with("removed " + (bridge() / "connector-tokens").string() +
                                        " (token copies of 2 paired phones); kept the rest of " + bridge().string()))
      << tokens_detail;
  EXPECT_NE(tokens_detail.find("keychain items"), std::string::npos);
  // The `tiv` there is the user's own: it stays, and the report says so.
  EXPECT_EQ(first.steps[13].detail, "kept " + tiv().string() +
                                        ": not Tivra's launcher (the user's own, a link, or changed since)");
  EXPECT_EQ(first.preserved_user_data, (std::vector<std::string>{bridge().string(), tiv().string()}));
  EXPECT_EQ(*tivra_base::read_file(tiv()), "#!/bin/sh\nexec claude\n");

  // The phone got the unsealed pair-required envelope at its routing key.
  auto sent = shared->envelopes.pop();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->to_json(), R"({"type":"envelope","to":")" + std::string(kRoutingKey) +
                                 R"(","nonce_b64":"","ciphertext_b64":")" +
                                 tivra_base::base64_encode(R"({"type":"pair-required"})") + R"(","unsealed":true})");

  for (const auto& gone : {data(), support(), plist(), autostart(), home_ / ".tivra_identity_reset",
                           bridge() / "connector-tokens"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(tree(bridge()), (std::set<std::string>{"memory.db", "notes", "notes/keep.md"}));

  // The window reads the report in this shape.
  auto j = to_json(first);
  EXPECT_EQ(j.begin().key(), "ok");
  EXPECT_EQ(std::next(j.begin()).key(), "steps");
  EXPECT_EQ(j["steps"][0].dump(), R"({"name":"relay-deregister","ok":true,"detail":")" + first.steps[0].detail + "\"}");
  EXPECT_EQ(j["preserved_user_data"], tivra_base::Json::array({bridge().string(), tiv().string()}));

  auto second = run(seams);
  EXPECT_EQ(names(second), order);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.steps[0].detail,
            "no paired phone / relay offline \u2014 skipped phone notify; local peer + identity keypair destroyed");
  for (std::size_t i = 1; i <= 8; ++i)
    EXPECT_TRUE(second.steps[i].detail.ends_with("(already absent)")) << second.steps[i].detail;
  EXPECT_TRUE(second.steps[10].detail.starts_with((bridge() / "connector-tokens").string() + " (already absent)"));
  EXPECT_EQ(shared->envelopes.size(), 0u);  // the phone record is gone: no second notice
  EXPECT_EQ(tree(bridge()), (std::set<std::string>{"memory.db", "notes", "notes/keep.md"}));
}

TEST_F(Uninstall, AfterUninstallNothingReRunsRelaunchesOrRegistersAgain) {
  full_install();
  std::atomic<int> reruns{0};
  setup_status::install_rerun_trigger([&] { ++reruns; });
  setup_status::record_report(offline_report());
  // Live before: the phone's rerun and the resume watcher both fire.
  setup_status::trigger_rerun();
  preflight::ResumeState watcher;
  EXPECT_TRUE(watcher.tick());
  EXPECT_EQ(reruns.load(), 2);

  Seams seams;
  seams.notify_phone = [] { return std::string("skipped"); };
  (void)run(seams);
  EXPECT_TRUE(supervision::uninstalled());
  EXPECT_TRUE(supervision::DELIBERATE_QUIT.load());

  setup_status::trigger_rerun();
  EXPECT_TRUE(setup_status::offline_blocker_pending());
  EXPECT_FALSE(preflight::ResumeState().tick());
  EXPECT_EQ(reruns.load(), 2);

  // The daily update does not run (it would write its log back).
  claude_update::run_once();
  EXPECT_FALSE(claude_update::current_state().last_status);
  EXPECT_FALSE(fs::exists(home_ / "Library/Logs"));

  // Even without the user-quit flag, an exit is not a crash to recover
  // from: no crash history is written (the missing keep-running file
  // would read as on).
  supervision::DELIBERATE_QUIT.store(false);
  ::testing::internal::CaptureStderr();
  supervision::relaunch_on_exit_if_crashed();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("uninstalled"), std::string::npos);
  EXPECT_FALSE(fs::exists(support()));

  // Reading keep-running (the window does on every load) does not put the
  // login item back.
  (void)supervision::get_keep_alive_setting();
  EXPECT_FALSE(fs::exists(autostart()));
}

TEST_F(Uninstall, TheWindowCommandRunsTheStepsWithThisProgramsOwnServices) {
  full_install();
  // The program's state was never built here: uninstall must not build it
  // (it would create the identity and store it is about to remove).
  auto reply = window::default_services()->uninstall_tivra();
  ASSERT_TRUE(reply);
  const auto& steps = (*reply)["steps"];
  ASSERT_EQ(steps.size(), 15u);
  // No relay link was started in this process: the phone is not told.
  EXPECT_EQ(steps[0]["detail"],
            "no paired phone / relay offline \u2014 skipped phone notify; local peer + identity keypair destroyed");
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(fs::exists(support()));
  EXPECT_TRUE(supervision::uninstalled());
  EXPECT_EQ(app_state::STATE.if_built(), nullptr);

  // The window's first-run setup command now refuses, and nothing of what
  // was removed comes back.
  window::testing::FakeApp app;
  window::CommandHandler handler(window::default_services(), app);
  std::promise<window::CallResult> answered;
  const unsigned runs = onboarding::testing::runs_started();
  ASSERT_TRUE(handler.handle("run_first_run_setup", tivra_base::Json::object(),
                             [&answered](window::CallResult r) { answered.set_value(std::move(r)); }));
  auto refused = answered.get_future().get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Tivra was uninstalled \u2014 setup stays off until you open Tivra again");
  // So do the entries that would install the agent or tmux again, or write
  // the keep-awake setting into the removed folder.
  const std::pair<const char*, tivra_base::Json> writers[] = {{"install_claude_cli", tivra_base::Json::object()},
                                                              {"ensure_tmux", tivra_base::Json::object()},
                                                              {"set_keep_awake", tivra_base::Json{{"enabled", true}}}};
  for (const auto& [name, args] : writers) {
    std::promise<window::CallResult> reply_of;
    ASSERT_TRUE(handler.handle(name, args, [&reply_of](window::CallResult r) { reply_of.set_value(std::move(r)); }));
    auto r = reply_of.get_future().get();
    ASSERT_FALSE(r) << name << " " << r->dump();
    EXPECT_EQ(r.error(), refused.error()) << name;
  }
  app.wait_idle();
  EXPECT_EQ(onboarding::testing::runs_started(), runs);
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(fs::exists(support()));
}

TEST_F(Uninstall, WithoutHomeNothingUnderTheWorkingFolderIsTouched) {
  // Decoys where HOME-less paths would point, relative to the working folder.
  const fs::path cwd = root_ / "cwd";
  for (const char* rel :
       {"Library/Application Support/com.tivra.desktop/python/bin/python3",
        "Library/Application Support/com.tivra.desktop/tmux/bin/tmux",
        "Library/Application Support/com.tivra.desktop/sessions.db",
        "Library/Application Support/Tivra/bridge-venv/bin/python",
        "Library/Application Support/Tivra/tivra-desktop-peer.json",
        "Library/Application Support/Tivra/tivra-desktop-keypair.json",
        "Library/Application Support/Tivra/supervision.json", "Library/LaunchAgents/com.korvend.tivra-bridge.plist",
        ".tivra_identity_reset", ".tivra-bridge/connector-tokens/pairA/github.json", ".claude/asks-keln.sqlite3",
        ".claude/tivra_decisions.jsonl", ".local/bin/tiv", "Library/Logs/tivra-trace.log"})
    put(cwd / rel);
  const auto before = tree(cwd);
  fs::current_path(cwd);
  ::unsetenv("HOME");

  Seams seams;
  seams.notify_phone = [] { return std::string("no paired phone / relay offline \u2014 skipped phone notify"); };
  auto report = run(seams);

  EXPECT_EQ(names(report), (std::vector<std::string>{"relay-deregister", "bridge-launchagent", "bridge-venv",
                                                     "python-runtime", "tmux-runtime", "sessions-db",
                                                     "supervision-login-item", "bridge-connector-tokens", "ask-store",
                                                     "agent-folder-files", "tiv-launcher", "program-logs"}));
  const std::string missing = "environment variable not found";
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {0, "no paired phone / relay offline \u2014 skipped phone notify; resolve keystore: " + missing},
      {1, "resolve plist: " + missing},
      {2, "resolve venv: " + missing},
      {3, "resolve data folder: " + missing},
      {4, "resolve data folder: " + missing},
      {5, "resolve data folder: " + missing},
      {6, "keep-alive toggle removed, but the Login Item may remain: Could not update the Login Item: no HOME"},
      {7, "resolve bridge folder: " + missing},
      {8, "resolve HOME: " + missing},
      {9, "resolve HOME: " + missing},
      {10, "resolve HOME: " + missing},
      {11, "resolve HOME: " + missing},
  };
  for (const auto& [i, detail] : expected) {
    EXPECT_FALSE(report.steps[i].ok) << report.steps[i].name;
    EXPECT_EQ(report.steps[i].detail, detail);
  }
  EXPECT_FALSE(report.ok);
  EXPECT_TRUE(report.preserved_user_data.empty());
  EXPECT_EQ(tree(cwd), before);
}

TEST_F(Uninstall, AStepThatCannotRemoveItsPathFailsAloneAndTheRestStillRun) {
  full_install();
  // A folder where the store file should be: removing it as a file fails.
  fs::remove(data() / "sessions.db");
  put(data() / "sessions.db/inner");
  // So does a folder with files in place of the tab snapshot; the files
  // beside it still go.
  put(home_ / ".claude/tivra-tabs.json/inner");
  put(home_ / ".claude/tivra_decisions.jsonl");
  put(home_ / ".claude/tivra_approval_mode.json");
  Seams seams;
  seams.notify_phone = [] { return std::string("skipped"); };
  seams.unregister_login_item = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("automation denied"));
  };
  auto report = run(seams);
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(report.steps[5].ok);
  EXPECT_TRUE(report.steps[5].detail.starts_with("remove " + (data() / "sessions.db").string() + " failed: "))
      << report.steps[5].detail;
  EXPECT_TRUE(report.steps[7].ok);  // the data folder goes, the bad entry with it
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(report.steps[9].ok);
  EXPECT_EQ(report.steps[9].detail, "keep-alive toggle removed, but the Login Item may remain: automation denied");
  EXPECT_TRUE(report.steps[10].ok);
  EXPECT_FALSE(report.steps[12].ok);
  const fs::path agent = home_ / ".claude";
  EXPECT_TRUE(report.steps[12].detail.starts_with("removed from " + agent.string() +
                                                  ": tivra_approval_mode.json, tivra_decisions.jsonl; remove " +
                                                  (agent / "tivra-tabs.json").string() + " failed: "))
      << report.steps[12].detail;
  EXPECT_TRUE(report.steps[13].ok);
}

TEST_F(Uninstall, WhatStaysInPlaceIsNamedAndLeftUntouched) {
  full_install();
  // A `tiv` link of the user's (even to a launcher text), the stop
  // switches they set, and a gated folder their variable put elsewhere.
  const fs::path target = root_ / "mine/tiv";
  put(target, claude_install::tiv_launcher_text(root_ / "gated"));
  fs::remove(tiv());
  fs::create_symlink(target, tiv());
  put(home_ / ".claude/kill_switch", "");
  put(home_ / ".claude/kill_switch_tivra", "");
  const fs::path gated = root_ / "gated";
  put(gated / "settings.json", "{}");
  ::setenv("TIVRA_RIDE1_CONFIG_DIR", gated.c_str(), 1);
  Seams seams;
  seams.notify_phone = [] { return std::string("skipped"); };

  auto report = run(seams);
  EXPECT_TRUE(report.ok);
  const std::vector<fs::path> kept = {bridge(), tiv(), home_ / ".claude/kill_switch", home_ / ".claude/kill_switch_tivra",
                                      gated};
  std::vector<std::string> texts;
  for (const auto& k : kept) {
    texts.push_back(k.string());
    EXPECT_TRUE(fs::exists(fs::symlink_status(k))) << k;
  }
  EXPECT_EQ(report.preserved_user_data, texts);
  EXPECT_EQ(fs::read_symlink(tiv()), target);
  EXPECT_EQ(*tivra_base::read_file(target), claude_install::tiv_launcher_text(root_ / "gated"));
  EXPECT_TRUE(fs::exists(gated / "settings.json"));
}

TEST_F(Uninstall, ThePhoneNoticeSkipsOrFailsWithoutDecidingTheStep) {
  using Kind = app_state::UnpairNotice::Kind;
  auto connected = std::make_shared<relay::LinkShared>();
  connected->status.set_connected();
  auto offline = std::make_shared<relay::LinkShared>();
  auto closed = std::make_shared<relay::LinkShared>();
  closed->status.set_connected();
  closed->envelopes.close_receiver();

  struct Case {
    const char* what;
    std::optional<keystore::PeerRecord> peer;
    std::shared_ptr<relay::LinkShared> link;
    Kind kind;
  };
  const keystore::PeerRecord paired{kPhoneKey, kRoutingKey};
  const Case cases[] = {
      {"no phone", std::nullopt, connected, Kind::Skipped},
      {"phone without routing key", keystore::PeerRecord{kPhoneKey, std::nullopt}, connected, Kind::Skipped},
      {"no relay link", paired, nullptr, Kind::Skipped},
      {"link not connected", paired, offline, Kind::Skipped},
      {"link ended", paired, closed, Kind::Failed},
      {"connected", paired, connected, Kind::Notified},
  };
  for (const auto& c : cases) {
    fs::remove_all(support());
    if (c.peer) {
      ASSERT_TRUE(keystore::save_peer(*c.peer));
    }
    app_state::Slot<relay::RelayHandle> slot;
    if (c.link) slot.set(std::make_shared<relay::RelayHandle>(c.link));
    auto notice = app_state::notify_peer_unpaired(slot);
    EXPECT_EQ(notice.kind, c.kind) << c.what;
    if (c.kind == Kind::Failed) {
      EXPECT_EQ(notice.text(), "phone notify failed (continuing): relay send pair-required: outbound channel closed");
    }
    // The notice never fails the step: the pairing is destroyed anyway.
    auto step = relay_deregister(notice.text());
    EXPECT_TRUE(step.ok) << c.what;
    EXPECT_TRUE(step.detail.starts_with(notice.text() + "; local peer + identity keypair destroyed")) << step.detail;
    EXPECT_FALSE(fs::exists(support() / "tivra-desktop-peer.json"));
  }

  // An unreadable phone record is a failed notice; the step still clears it.
  put(support() / "tivra-desktop-peer.json", "not json");
  auto notice = app_state::notify_peer_unpaired(app_state::Slot<relay::RelayHandle>{});
  EXPECT_EQ(notice.kind, Kind::Failed);
  EXPECT_TRUE(notice.text().starts_with("phone notify failed (continuing): serialize: ")) << notice.text();
  EXPECT_TRUE(relay_deregister(notice.text()).ok);
}

}  // namespace
}  // namespace uninstall
