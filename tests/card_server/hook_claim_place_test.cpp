// The hook program's approval claims against the real card server: the
// same command carded in two tabs, each in its own project, and answered
// on the phone for one of them.
#include <gtest/gtest.h>

#include <thread>

#include "card_server_harness.hpp"
#include "fake_claude/fake_claude.hpp"
#include "hook_harness.hpp"
#include "tivra_base/process.hpp"
#include "tivra_hook/road.hpp"
#include "tivra_ask_store/queries.hpp"
#include "tivra_vocab/time.hpp"

namespace {

using tivra_base::Json;

constexpr const char* kCarded =
    "Tivra sent this to your phone to approve. Tap Approve and re-run; it will go through once you do.";
constexpr const char* kApproved = "Tivra: you approved this on your phone \u2014 proceeding.";
constexpr const char* kDeclined =
    "Tivra: you declined this on your phone \u2014 nothing ran. Don't run it again unchanged; ask what to do instead.";

// The answer to a re-run while the call's card still waits on the phone.
std::string waiting_for(const std::string& headline) {
  return "Tivra: this is still waiting for your answer on your phone (the card \u201c" + headline +
         "\u201d) \u2014 nothing ran. Tap Approve there and re-run; it will go through once you do.";
}

class HookClaimPlace : public ::testing::Test {
 protected:
  test_net::CardServerHarness server{"claim-place"};
  hook_test::PrivateTmux tmux;

  // One tab: a tmux window and the project its agent works in.
  struct Tab {
    std::map<std::string, std::string> tmux_env;
    std::filesystem::path folder;
  };

  Tab tab(const std::map<std::string, std::string>& tmux_env, const std::string& project) {
    Tab t{tmux_env, server.home() / "work" / project};
    std::filesystem::create_directories(t.folder);
    return t;
  }

  // The agent in `tab` runs `make install` (or the tool given); the
  // reviewers give `verdict` (blocking it, it is carded without an
  // approval). `extra` goes on top of the tab's environment.
  hook_test::HookRun run(const Tab& in, const std::string& verdict = "BLOCK",
                         const std::map<std::string, std::string>& extra = {}, const std::string& tool = "Bash",
                         const Json& input = {{"command", "make install"}, {"description", "Install the build"}}) {
    hook_test::HookEnv env{server.home(), in.tmux_env};
    env.vars["TIVRA_KELN_ASK_PORT"] = std::to_string(server.port());
    env.vars["PATH"] = fake_claude::bin_dir().string() + ":/usr/bin:/bin";
    env.vars["TIVRA_REVIEWER_LEG_TIMEOUT_MS"] = "20000";
    env.vars["FAKE_CLAUDE_LOG"] = (server.home() / "fake_claude.log").string();
    env.vars["FAKE_CLAUDE_SCENARIO_JSON"] =
        R"({"default":{"stdout":"What: installs the build.\nWhy: the task.\nBreaks: system files.\n)"
        R"(Decide: Yes = run. No = stop.\nVERDICT: )" + verdict + R"("}})";
    for (const auto& [name, value] : extra) env.vars[name] = value;
    Json event = {{"session_id", "s-1"},
                  {"transcript_path", (server.home() / "s-1.jsonl").string()},
                  {"hook_event_name", "PreToolUse"},
                  {"cwd", in.folder.string()},
                  {"tool_name", tool},
                  {"tool_input", input}};
    return hook_test::run_hook(tivra_base::dump_compact(event), env);
  }

  // The pending ask posted from `window_id`.
  std::optional<Json> pending_of(const std::string& window_id) {
    auto listed = server.get("/asks/pending");
    for (const Json& ask : listed.body["asks"])
      if (ask["window"]["window_id"] == window_id) return ask;
    return std::nullopt;
  }
};

TEST_F(HookClaimPlace, AnApprovalGoesOnlyToTheTabAndFolderItWasGivenFor) {
  const Tab tab1 = tab(tmux.env(), "app");
  const auto second = tmux.open_window();
  const Tab tab2 = tab(second.env, "site");

  for (const Tab* t : {&tab1, &tab2}) {
    const auto first = run(*t);
    ASSERT_EQ(first.decision(), "deny") << first.err;
    EXPECT_EQ(first.reason(), kCarded);
  }
  const auto card1 = pending_of(tmux.window_id());
  const auto card2 = pending_of(second.id);
  ASSERT_TRUE(card1 && card2) << server.get("/asks/pending").raw;
  ASSERT_NE((*card1)["ask_id"], (*card2)["ask_id"]);
  const std::string id1 = (*card1)["ask_id"];
  const std::string id2 = (*card2)["ask_id"];

  // The user accepts tab 1's card.
  auto tapped = server.post("/internal/hook-ask-action/" + std::to_string((*card1)["window"]["window_index"].get<std::int64_t>()) +
                                "/" + std::to_string((*card1)["prompt_id"].get<std::int64_t>()) + "/accept",
                            std::string());
  ASSERT_EQ(tapped.status, 200) << tapped.raw;

  // Tab 2's re-run of the same command, in its own folder, does not run on
  // that approval: it is still waiting for its own card, named by its
  // headline.
  const auto rerun2 = run(tab2);
  EXPECT_EQ(rerun2.decision(), "deny") << rerun2.err;
  EXPECT_EQ(rerun2.reason(), waiting_for(server.ask(id2)->fields["headline"].get<std::string>()));
  EXPECT_FALSE(server.ask(id1)->consumed_ts);
  EXPECT_EQ(server.ask(id2)->state, "pending");

  // Tab 1's re-run takes its approval, once.
  const auto rerun1 = run(tab1);
  EXPECT_EQ(rerun1.decision(), "allow") << rerun1.err;
  EXPECT_EQ(rerun1.reason(), kApproved);
  EXPECT_TRUE(server.ask(id1)->consumed_ts);
  EXPECT_EQ(run(tab1).reason(), kCarded);
}

TEST_F(HookClaimPlace, AnApprovalOlderThanTheBoundIsNotTaken) {
  const Tab tab1 = tab(tmux.env(), "app");
  ASSERT_EQ(run(tab1).reason(), kCarded);
  const auto card = pending_of(tmux.window_id());
  ASSERT_TRUE(card);
  const std::string id = (*card)["ask_id"];
  // Approved on the phone, but longer ago than an approval is kept for.
  const std::string long_ago =
      tivra_vocab::iso_from_unix(tivra_vocab::now_unix() - tivra_ask_store::kApprovalClaimSeconds - 60);
  ASSERT_TRUE(tivra_ask_store::mark_answered(server.db(), id, 1, "vek", long_ago).value());

  const auto rerun = run(tab1);
  EXPECT_EQ(rerun.decision(), "deny") << rerun.err;
  EXPECT_EQ(rerun.reason(), kCarded);
  EXPECT_FALSE(server.ask(id)->consumed_ts);
  // A new card was put before the user instead.
  const auto fresh = pending_of(tmux.window_id());
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)["ask_id"], id);
}

// A No on the phone stands against the same call for as long as an
// approval would have; past that the owner is asked again, and a reviewer
// never is.
TEST_F(HookClaimPlace, ANoStandsAndThenGoesBackToTheOwner) {
  const Tab tab1 = tab(tmux.env(), "app");
  ASSERT_EQ(run(tab1).reason(), kCarded);
  const auto card = pending_of(tmux.window_id());
  ASSERT_TRUE(card);
  const std::string id = (*card)["ask_id"];
  const auto reviews = [&] { return hook_test::read_jsonl(server.home() / "fake_claude.log").size(); };
  const std::size_t reviewed = reviews();

  auto tapped = server.post("/internal/hook-ask-action/" + std::to_string((*card)["window"]["window_index"].get<std::int64_t>()) +
                                "/" + std::to_string((*card)["prompt_id"].get<std::int64_t>()) + "/reject",
                            std::string());
  ASSERT_EQ(tapped.status, 200) << tapped.raw;
  for (int again = 0; again < 2; ++again) {
    const auto rerun = run(tab1);
    EXPECT_EQ(rerun.decision(), "deny") << rerun.err;
    EXPECT_EQ(rerun.reason(), kDeclined);
  }

  EXPECT_EQ(reviews(), reviewed);

  // In another tab, declined longer ago than an answer is kept for.
  const auto second = tmux.open_window();
  const Tab tab2 = tab(second.env, "site");
  ASSERT_EQ(run(tab2).reason(), kCarded);
  const auto card2 = pending_of(second.id);
  ASSERT_TRUE(card2);
  const std::string id2 = (*card2)["ask_id"];
  const std::size_t reviewed2 = reviews();
  const std::string long_ago =
      tivra_vocab::iso_from_unix(tivra_vocab::now_unix() - tivra_ask_store::kApprovalClaimSeconds - 60);
  ASSERT_TRUE(tivra_ask_store::mark_answered(server.db(), id2, 2, "vek", long_ago).value());
  const auto later = run(tab2);
  EXPECT_EQ(later.decision(), "deny") << later.err;
  EXPECT_EQ(later.reason(), kCarded);
  const auto fresh = pending_of(second.id);
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)["ask_id"], id2);
  EXPECT_EQ(server.ask((*fresh)["ask_id"].get<std::string>())->fields["investigator_reviewer_findings"],
            "Only you can approve this, so no automatic reviewer was asked.");
  EXPECT_EQ(reviews(), reviewed2) << "no reviewer was asked for the call declined before";

  // A card put aside with Discuss is no yes: the same call goes back to the
  // owner, never to a reviewer.
  const auto third = tmux.open_window();
  const Tab tab3 = tab(third.env, "docs");
  ASSERT_EQ(run(tab3).reason(), kCarded);
  const auto card3 = pending_of(third.id);
  ASSERT_TRUE(card3);
  const std::size_t reviewed3 = reviews();
  auto discussed = server.post("/internal/hook-ask-action/" +
                                   std::to_string((*card3)["window"]["window_index"].get<std::int64_t>()) + "/" +
                                   std::to_string((*card3)["prompt_id"].get<std::int64_t>()) + "/discuss",
                               std::string());
  ASSERT_EQ(discussed.status, 200) << discussed.raw;
  EXPECT_EQ(run(tab3).reason(), kCarded);
  const auto again = pending_of(third.id);
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["ask_id"], (*card3)["ask_id"]);
  EXPECT_EQ(server.ask((*again)["ask_id"].get<std::string>())->fields["investigator_reviewer_findings"],
            "Only you can approve this, so no automatic reviewer was asked.");
  EXPECT_EQ(reviews(), reviewed3) << "no reviewer was asked for the call put aside";
}

// A burst of the same call while its card waits, as an agent retrying in
// a hurry makes it, with reviewers that would approve it: every call is
// told the card still waits (or, should even its tab or claim go untold on
// a crowded machine, is left to the owner in the terminal). None runs,
// none reaches a reviewer, none posts a second card; the owner's Approve
// then lets the next retry through.
TEST_F(HookClaimPlace, ABurstOfTheSameCallWaitsOnItsOneCard) {
  const Tab tab1 = tab(tmux.env(), "app");
  ASSERT_EQ(run(tab1).reason(), kCarded);
  const auto card = pending_of(tmux.window_id());
  ASSERT_TRUE(card);
  const std::string id = (*card)["ask_id"];
  const std::string waiting = waiting_for(server.ask(id)->fields["headline"].get<std::string>());
  const auto reviews = [&] { return hook_test::read_jsonl(server.home() / "fake_claude.log").size(); };
  const std::size_t reviewed = reviews();

  // The desktop's tabs carry the variable beside the window's option.
  const std::map<std::string, std::string> our_tab{{"TIVRA_TIV_TAB", "1"}};
  std::vector<hook_test::HookRun> burst(20);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < burst.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        burst[i] = run(tab1, "APPROVE", our_tab);
      } catch (const std::exception& e) {
        burst[i].err = e.what();
      }
    });
  for (auto& t : threads) t.join();
  std::size_t told_waiting = 0;
  for (const auto& r : burst) {
    if (r.decision() == "deny") {
      EXPECT_EQ(r.reason(), waiting) << r.err;
      ++told_waiting;
    } else {
      EXPECT_EQ(r.decision(), "ask") << r.out << "\n" << r.err;
    }
  }
  EXPECT_GT(told_waiting, 0u);
  EXPECT_EQ(reviews(), reviewed) << "a reviewer was asked";
  const auto pending = server.get("/asks/pending");
  ASSERT_EQ(pending.body["asks"].size(), 1u) << pending.raw;
  EXPECT_EQ(pending.body["asks"][0]["ask_id"], id);

  // A call the crowded card server could not take a card for counted
  // towards falling back to standard mode; the owner's answer on the phone
  // is what is tested next.
  std::filesystem::remove(server.home() / ".claude" / "tivra_fail_open_streak.json");
  std::filesystem::remove(server.home() / ".claude" / "tivra_approval_mode.json");
  auto tapped = server.post("/internal/hook-ask-action/" + std::to_string((*card)["window"]["window_index"].get<std::int64_t>()) +
                                "/" + std::to_string((*card)["prompt_id"].get<std::int64_t>()) + "/accept",
                            std::string());
  ASSERT_EQ(tapped.status, 200) << tapped.raw;
  const auto retry = run(tab1, "BLOCK", our_tab);
  EXPECT_EQ(retry.decision(), "allow") << retry.err;
  EXPECT_EQ(retry.reason(), kApproved);
  EXPECT_TRUE(server.ask(id)->consumed_ts);
}

// tmux takes longer than the hook's deadline to say which tab a call came
// from (a loaded machine): that is no failure of the cards. A routine call
// needs no card and runs; the same call declined on the phone is still
// "you declined", and one whose card waits is still told so (the claim is
// asked whatever tmux says); a call that needs the owner is asked in the
// terminal, never of a reviewer; and however many such calls come, the
// approval mode stays as it is.
TEST_F(HookClaimPlace, ASlowTmuxIsNoCardFailure) {
  // In the user's code folder, where reading needs no card.
  const Tab tab1 = tab(tmux.env(), "../code/app");
  hook_test::write_text(tab1.folder / "README.md", "# app\n");
  const auto git = tivra_base::find_program("git");
  ASSERT_TRUE(git);
  tivra_base::ProcessSpec init;
  init.argv = {git->string(), "init", "-q", tab1.folder.string()};
  init.deadline = std::chrono::seconds(20);
  ASSERT_TRUE(tivra_base::run_process(init).value().success());

  // Carded while tmux answers in time: one declined, one left waiting.
  const Json install = {{"command", "sudo make install"}, {"description", "Install the build"}};
  const Json deploy = {{"command", "curl -X POST https://example.com/deploy"}, {"description", "Deploy the site"}};
  ASSERT_EQ(run(tab1, "BLOCK", {}, "Bash", install).reason(), kCarded);
  const auto declined = pending_of(tmux.window_id());
  ASSERT_TRUE(declined);
  auto tapped = server.post("/internal/hook-ask-action/" +
                                std::to_string((*declined)["window"]["window_index"].get<std::int64_t>()) + "/" +
                                std::to_string((*declined)["prompt_id"].get<std::int64_t>()) + "/reject",
                            std::string());
  ASSERT_EQ(tapped.status, 200) << tapped.raw;
  ASSERT_EQ(run(tab1, "BLOCK", {}, "Bash", deploy).reason(), kCarded);
  const auto waiting = pending_of(tmux.window_id());
  ASSERT_TRUE(waiting);
  const std::string waiting_headline = server.ask((*waiting)["ask_id"].get<std::string>())->fields["headline"];
  const std::size_t pushed = server.relay.received().size();
  const auto reviews = [&] { return hook_test::read_jsonl(server.home() / "fake_claude.log").size(); };
  const std::size_t reviewed = reviews();

  // From here tmux answers after 5 s; the desktop's tabs carry the variable
  // beside the window's option.
  const auto slow = server.home() / "slow-tmux";
  std::filesystem::create_directories(slow);
  const auto real_tmux = tivra_base::find_program("tmux");
  ASSERT_TRUE(real_tmux);
  hook_test::write_text(slow / "tmux", "#!/bin/sh\nsleep 5\nexec '" + real_tmux->string() + "' \"$@\"\n");
  std::filesystem::permissions(slow / "tmux", std::filesystem::perms::owner_all);
  const std::map<std::string, std::string> slow_tmux{
      {"PATH", slow.string() + ":" + fake_claude::bin_dir().string() + ":/usr/bin:/bin"}, {"TIVRA_TIV_TAB", "1"}};
  const std::string routine = "Tivra judged this routine and reversible \u2014 proceeding (no card).";
  const struct {
    const char* what;
    const char* tool;
    Json input;
    const char* decision;
    std::string reason;
  } cases[] = {
      {"ls", "Bash", {{"command", "ls"}}, "allow", routine},
      {"a Read", "Read", {{"file_path", (tab1.folder / "README.md").string()}}, "allow", routine},
      {"git status", "Bash", {{"command", "git status"}}, "allow", routine},
      {"a call declined on the phone", "Bash", install, "deny", kDeclined},
      {"a call whose card waits", "Bash", deploy, "deny", waiting_for(waiting_headline)},
      {"a call for the owner", "Bash", {{"command", "npm publish"}, {"description", "Publish"}}, "ask",
       tivra_ride1_hook::kAskedForUntoldTab},
      {"another", "Bash", {{"command", "ssh prod reboot"}, {"description", "Reboot"}}, "ask",
       tivra_ride1_hook::kAskedForUntoldTab},
      {"and a third", "Bash", {{"command", "curl -X DELETE https://example.com/cache"}, {"description", "Purge"}},
       "ask", tivra_ride1_hook::kAskedForUntoldTab},
  };
  std::vector<hook_test::HookRun> runs(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    threads.emplace_back([&, i] { runs[i] = run(tab1, "APPROVE", slow_tmux, cases[i].tool, cases[i].input); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(runs[i].decision(), cases[i].decision) << runs[i].out << "\n" << runs[i].err;
    EXPECT_EQ(runs[i].reason(), cases[i].reason);
  }
  const auto claude = server.home() / ".claude";
  EXPECT_FALSE(std::filesystem::exists(claude / "tivra_fail_open_streak.json"));
  EXPECT_FALSE(std::filesystem::exists(claude / "tivra_fail_open_notice.json"));
  for (const auto& mode_file : {claude / "tivra_approval_mode.json", server.home() / "approval_mode.json"})
    EXPECT_EQ(hook_test::read_text(mode_file).find("standard"), std::string::npos) << "switched to standard: " << mode_file;
  EXPECT_EQ(reviews(), reviewed) << "a reviewer was asked";
  EXPECT_EQ(server.relay.received().size(), pushed) << "no card reached the phone";
  EXPECT_EQ(server.get("/asks/pending").body["asks"].size(), 1u);
  EXPECT_EQ(server.ask((*declined)["ask_id"].get<std::string>())->state, "answered");
}

// A file the agent writes outside its project is named on the phone by
// the folder it lands in: the card's headline and the push's action alike.
TEST_F(HookClaimPlace, TheCardAndItsPushNameTheFolderAWriteOutsideTheProjectLandsIn) {
  const Tab tab1 = tab(tmux.env(), "app");
  const struct {
    std::filesystem::path file;
    const char* headline;
  } cases[] = {
      {server.home() / ".ssh" / "authorized_keys", "Change the file \"authorized_keys\" in ~/.ssh"},
      {server.home() / ".bashrc", "Change the file \".bashrc\" in your home folder"},
  };
  std::size_t pushes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto first = run(tab1, "BLOCK", {}, "Write", {{"file_path", c.file.string()}, {"content", "ssh-ed25519 AAAA x\n"}});
    ASSERT_EQ(first.reason(), kCarded) << first.err;
    ASSERT_TRUE(server.relay.wait_for(++pushes));
    const auto push = tivra_base::parse_json(server.relay.received()[pushes - 1].body);
    ASSERT_TRUE(push);
    EXPECT_EQ((*push)["action"], c.headline);
    EXPECT_EQ(server.ask((*push)["decision_id"])->fields["headline"], c.headline);
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
}

}  // namespace
