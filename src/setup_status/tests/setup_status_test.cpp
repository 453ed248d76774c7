#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "setup_clock/test_support.hpp"
#include "claude_login/claude_login.hpp"
#include "setup_status/setup_status.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/computer_word.hpp"

namespace setup_status {
namespace {

using onboarding::OnboardingReport;
using onboarding::StepOutcome;
using onboarding::StepResult;
using setup_failure::Cause;

class SetupStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset(); }
  void TearDown() override { testing::reset(); }
  static OnboardingReport report(std::vector<StepResult> steps) { return OnboardingReport{std::move(steps), false}; }
  static std::string json(bool session) { return to_json(build_status(session)).dump(); }
};

TEST_F(SetupStatusTest, PhasesFromFirstReadToReady) {
  EXPECT_EQ(json(false), R"({"ready":false,"phase":"preflight","steps":[],"session_ready":false,"blocker":null})");
  begin_setup();
  EXPECT_EQ(json(false),
            R"({"ready":false,"phase":"installing","steps":[)"
            R"({"id":"claude","label":"Claude Code","state":"installing","detail":""},)"
            R"({"id":"python","label":"Python","state":"installing","detail":""},)"
            R"({"id":"tmux","label":"Terminal engine","state":"installing","detail":""},)"
            R"({"id":"memory","label":"Memory","state":"installing","detail":""},)"
            R"({"id":"gate","label":"Tivra gate","state":"installing","detail":""}],"session_ready":false,"blocker":null})");
  record_report(report({{"python", StepOutcome::reused("  py  ")},
                        {"tmux", StepOutcome::installed("provisioned tmux at /t")},
                        {"claude", StepOutcome::reused("adopted existing claude at /c")},
                        {"claude-login", StepOutcome::reused("signed in as a@b.c (plan: max)")},
                        {"memory", StepOutcome::failed("venv creation failed: no ensurepip")},
                        {"gate-config", StepOutcome::installed("gate config provisioned")},
                        {"core", StepOutcome::failed("ignored")}}));
  auto st = build_status(false);
  EXPECT_EQ(st.phase, "starting_session");
  EXPECT_FALSE(st.ready);
  EXPECT_EQ(st.steps[1].detail, "py");
  EXPECT_EQ(st.steps[2].state, "done");
  EXPECT_EQ(st.steps[3].state, "failed");
  EXPECT_FALSE(st.blocker);  // a failed memory step that is no network problem
  st = build_status(true);
  EXPECT_EQ(st.phase, "ready");
  EXPECT_TRUE(st.ready);
  EXPECT_TRUE(login_known_signed_in());
  // A sign-out while a run is under way, after it read the sign-in: its
  // "signed in" is stale and the next status asks again.
  begin_setup();
  claude_login::note_account_change();
  record_report(report({{"claude-login", StepOutcome::reused("signed in as a@b.c (plan: max)")}}));
  EXPECT_FALSE(login_known_signed_in());
}

TEST_F(SetupStatusTest, BlockersInTheirOrder) {
  struct Case {
    std::vector<StepResult> steps;
    std::optional<std::string> action;
    std::string message;
  };
  const std::string pending = "sign-in pending \u2014 open Tivra and tap Sign in to Claude";
  const Case cases[] = {
      {{{"tmux", StepOutcome::failed("error sending request: connection refused")}},
       "offline",
       "Tivra can't reach the internet to finish setup. Reconnect and tap Fix."},
      {{{"claude", StepOutcome::failed("installer exited with status exit status: 1: see install log")}},
       "retry",
       "Tivra couldn't set up the terminal or Claude. Tap Fix to try again."},
      {{{"claude", StepOutcome::reused("ok")}, {"tmux", StepOutcome::reused("ok")},
        {"claude-login", StepOutcome::reused(pending)}},
       "signin",
       "Tap to sign in to Claude. It opens here on your phone \u2014 no need to touch the " TIVRA_COMPUTER "."},
      {{{"python", StepOutcome::failed("download host error (x): timed out")}},
       "offline",
       "Tivra couldn't download part of the setup. Check your connection and tap Fix."},
      // The cause, not the words: a refused archive was downloaded fine, a
      // network failure needs no network words, and what only the user can
      // clear is said in the step's own text.
      {{{"tmux", StepOutcome::failed("tmux download integrity check FAILED: expected sha256 a, got b", Cause::Local)}},
       "retry",
       "Tivra couldn't set up the terminal or Claude. Tap Fix to try again."},
      {{{"tmux", StepOutcome::failed("tar extract failed (exit Some(2))", Cause::Network)}},
       "offline",
       "Tivra can't reach the internet to finish setup. Reconnect and tap Fix."},
      {{{"tmux", StepOutcome::failed("no tmux found \u2014 install tmux, then tap Fix.", Cause::NeedsUser)}},
       "retry",
       "no tmux found \u2014 install tmux, then tap Fix."},
  };
  for (const auto& c : cases) {
    testing::reset();
    record_report(report(c.steps));
    auto st = build_status(true);
    ASSERT_EQ(st.blocker.has_value(), c.action.has_value()) << c.steps[0].outcome.text;
    EXPECT_EQ(st.blocker->action, *c.action);
    EXPECT_EQ(st.blocker->message, c.message);
    EXPECT_FALSE(st.ready && c.action == "signin");
  }
  // An integrity failure never reads as offline, even from a step that
  // gave no cause.
  testing::reset();
  record_report(report({{"python", StepOutcome::failed("python download integrity check FAILED: expected sha256 a")}}));
  EXPECT_FALSE(build_status(false).blocker);

  // A failing preflight item comes first.
  record_preflight({preflight::PreflightItem{"relay", "The relay didn't answer.", false, false}});
  auto st = build_status(false);
  EXPECT_EQ(st.blocker->message, "The relay didn't answer.");
  EXPECT_EQ(st.blocker->action, "offline");

  // Details are trimmed and cut to 160 characters.
  testing::reset();
  record_report(report({{"gate-config", StepOutcome::failed("  " + std::string(200, 'g') + "  ")}}));
  EXPECT_EQ(build_status(false).steps[0].detail, std::string(160, 'g'));
}

TEST_F(SetupStatusTest, RerunTriggerAndThePhoneRoute) {
  std::atomic<int> runs{0};
  trigger_rerun();  // nothing installed: nothing happens
  install_rerun_trigger([&runs] { ++runs; });
  rpc_engine::Handlers handlers;
  install_setup_routes(handlers);
  boost::asio::io_context io;
  auto call = [&](const char* method) {
    auto fut = boost::asio::co_spawn(io, rpc_engine::dispatch(handlers, method, "pair", tivra_base::Json::object()),
                                     boost::asio::use_future);
    io.restart();
    io.run();
    return fut.get();
  };
  EXPECT_EQ(call("setup.rerun")->dump(), R"({"ok":true})");
  EXPECT_EQ(call("setup.rerun")->dump(), R"({"ok":true})");
  EXPECT_EQ(runs.load(), 2);

  setup_test::SetupSandbox box;  // no agent program: the account stays unknown
  set_session_probe([] { return true; });
  auto reply = call("setup.status");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"ready":true,"phase":"ready","steps":[],"session_ready":true,"blocker":null})");
}

// What the phone's setup.status says of the sign-in, with a stand-in agent
// whose account lives in a file: a sign-out shows at the next status, and a
// status query that hangs leaves what was known.
TEST_F(SetupStatusTest, TheSignInIsAskedAgainAfterASignOutAndKeptWhenTheQueryHangs) {
  setup_test::SetupSandbox box;
  const auto state = box.root() / "state";
  std::filesystem::create_directories(state);
  const std::string S = "S='" + state.string() + "'\n";
  auto agent = [&](const std::string& status) {
    box.fake("claude", S + "case \"$2\" in\n"
                           "status) echo x >> \"$S/asked\"; " + status + "\n"
                           "  if [ -f \"$S/signed\" ]; then echo '{\"loggedIn\":true}'; else echo '{\"loggedIn\":false}'; fi ;;\n"
                           "logout) rm -f \"$S/signed\" ;;\n"
                           "esac\n");
  };
  auto asked = [&] {
    auto text = tivra_base::read_file(state / "asked");
    return text ? std::count(text->begin(), text->end(), '\n') : 0;
  };
  agent("");
  ::close(::creat((state / "signed").c_str(), 0600));
  record_report(report({{"claude", StepOutcome::reused("ok")}, {"tmux", StepOutcome::reused("ok")}}));
  set_session_probe([] { return true; });
  rpc_engine::Handlers handlers;
  install_setup_routes(handlers);
  boost::asio::io_context io;
  auto status = [&] {
    auto fut = boost::asio::co_spawn(io, rpc_engine::dispatch(handlers, "setup.status", "pair", tivra_base::Json::object()),
                                     boost::asio::use_future);
    io.restart();
    io.run();
    auto reply = fut.get();
    EXPECT_TRUE(reply);
    return reply ? *reply : tivra_base::Json();
  };
  auto signin_blocker = [](const tivra_base::Json& j) { return j["blocker"].is_object() && j["blocker"]["action"] == "signin"; };

  EXPECT_EQ(status()["ready"], true);
  EXPECT_EQ(status()["ready"], true);
  EXPECT_EQ(asked(), 1) << "a known sign-in is not asked again";

  ASSERT_TRUE(claude_login::logout_blocking());
  auto j = status();
  EXPECT_EQ(j["ready"], false);
  EXPECT_TRUE(signin_blocker(j)) << j.dump();
  EXPECT_EQ(asked(), 2);

  ::close(::creat((state / "signed").c_str(), 0600));
  EXPECT_EQ(status()["ready"], true);
  EXPECT_EQ(asked(), 3);

  // The query hangs past its deadline (scaled down): still signed in.
  agent("exec sleep 60");
  claude_login::note_account_change();
  setup_clock::testing::set_limit_scale(1, 15);
  j = status();
  EXPECT_EQ(j["ready"], true);
  EXPECT_FALSE(signin_blocker(j)) << j.dump();
  EXPECT_EQ(asked(), 4);
  (void)status();
  EXPECT_EQ(asked(), 5) << "an unanswered query is asked again";
  // Nor does a setup run whose own query went unanswered.
  record_report(report({{"claude-login", StepOutcome::reused("sign-in not known \u2014 Claude's sign-in status could not be read")}}));
  EXPECT_FALSE(signin_blocker(to_json(build_status(true))));
  record_report(report({{"claude-login", StepOutcome::reused("sign-in pending \u2014 open Tivra and tap Sign in to Claude")}}));
  EXPECT_TRUE(signin_blocker(to_json(build_status(true))));
}

}  // namespace
}  // namespace setup_status

#include "preflight/resume_watcher.hpp"

namespace setup_status {
namespace {

TEST_F(SetupStatusTest, TheResumeWatcherRerunsOnlyForANetworkFailureOncePerReturnToOnline) {
  setup_test::EnvGuard env;
  std::atomic<int> runs{0};
  install_rerun_trigger([&runs] { ++runs; });
  preflight::ResumeState watcher;
  env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
  EXPECT_FALSE(watcher.tick());  // no blocker
  // Blockers that stand on no network failure, whatever they say.
  for (const auto& outcome : {StepOutcome::failed("installer exited with status exit status: 1"),
                              StepOutcome::failed("curl: could not resolve host"),
                              StepOutcome::failed("no tmux found \u2014 install tmux", Cause::NeedsUser)}) {
    record_report(report({{"claude", StepOutcome::reused("ok")}, {"tmux", outcome}}));
    EXPECT_FALSE(offline_blocker_pending()) << outcome.text;
    EXPECT_FALSE(watcher.tick()) << outcome.text;
  }

  record_report(report({{"tmux", StepOutcome::failed("offline (u): no route", Cause::Network)}}));
  EXPECT_TRUE(offline_blocker_pending());
  env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "0");
  EXPECT_FALSE(watcher.tick());  // still offline
  env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
  EXPECT_TRUE(watcher.tick());
  // Still online and still failing (the rerun failed again): no loop.
  EXPECT_FALSE(watcher.tick());
  EXPECT_FALSE(watcher.tick());
  // Offline, then back: one more.
  env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "0");
  EXPECT_FALSE(watcher.tick());
  env.set("TIVRA_PREFLIGHT_FORCE_ONLINE", "1");
  EXPECT_TRUE(watcher.tick());
  // A rerun that clears the blocker allows the next return to online.
  record_report(report({{"tmux", StepOutcome::reused("ok")}}));
  EXPECT_FALSE(watcher.tick());
  record_report(report({{"tmux", StepOutcome::failed("offline (u): no route", Cause::Network)}}));
  EXPECT_TRUE(watcher.tick());
  EXPECT_EQ(runs.load(), 3);
}

}  // namespace
}  // namespace setup_status
