// The reviewed deploy over real git repositories in temp folders, a fake
// reviewer (the fake agent program) and a fake push receiver: what is
// pushed is exactly what was reviewed, and a hung git is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/keypair.hpp"
#include "deploy/checks.hpp"
#include "deploy/deploy.hpp"
#include "deploy/push_address.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fake_http/server.hpp"
#include "gh_ops/deploy_confirm.hpp"
#include "gh_ops/gh_ops.hpp"
#include "keystore/keystore.hpp"
#include "rpc_engine/ask/ask_methods.hpp"
#include "tivra_ask_store/store.hpp"
#include "pair_store/database.hpp"
#include "protocol/sealed_payload.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/process_state.hpp"
#include "tivra_vocab/time.hpp"

namespace {
namespace fs = std::filesystem;
using fake_claude::ScopedEnv;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Deploy : public ::testing::Test {
 protected:
  void SetUp() override {
    git_ = tivra_base::find_program("git")->string();
    fs::create_directories(code_);
    fs::create_directories(bin_);
    // A git that logs each command before running the real one.
    write_exec(bin_ / "git", "#!/bin/bash\necho \"$*\" >> '" + (tmp_.path() / "git.log").string() + "'\nexec '" + git_ +
                                 "' \"$@\"\n");
    path_.emplace("PATH", bin_.string() + ":" + fake_claude::bin_dir().string() + ":" + std::getenv("PATH"));
    run({"init", "-q", "--bare", remote_.string()});
    run({"init", "-q", "-b", "main", repo_.string()});
    run({"-C", repo_.string(), "config", "user.email", "t@example.com"});
    run({"-C", repo_.string(), "config", "user.name", "T"});
    run({"-C", repo_.string(), "remote", "add", "origin", remote_.string()});
  }

  static void write_exec(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all);
  }

  std::string run(std::vector<std::string> args) {
    tivra_base::ProcessSpec proc;
    proc.argv = {git_};
    proc.argv.insert(proc.argv.end(), args.begin(), args.end());
    auto r = tivra_base::run_process(proc);
    EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error().text);
    std::string out = r ? r->out : "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string commit(const std::string& file, const std::string& text) {
    std::ofstream(repo_ / file) << text;
    run({"-C", repo_.string(), "add", file});
    run({"-C", repo_.string(), "commit", "-q", "-m", "add " + file});
    return run({"-C", repo_.string(), "rev-parse", "HEAD"});
  }

  std::string remote_sha(const std::string& branch) {
    tivra_base::ProcessSpec proc;
    proc.argv = {git_, "--git-dir", remote_.string(), "rev-parse", "--verify", "--quiet", "refs/heads/" + branch};
    auto r = tivra_base::run_process(proc);
    std::string out = r ? r->out : "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The fake reviewer's last run as it logged it.
  tivra_base::Json last_run() {
    std::string log = file_text(tmp_.path() / "claude.log");
    tivra_base::Json last = tivra_base::Json::object();
    std::size_t start = 0;
    while (start < log.size()) {
      auto nl = log.find('\n', start);
      auto line = log.substr(start, nl - start);
      if (auto j = tivra_base::parse_json(line); j && j->contains("prompt")) last = *j;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return last;
  }
  std::string last_prompt() { return last_run().value("prompt", std::string()); }

  // The phone's deploy request through the GitHub operations, its card
  // caught by a fake push receiver.
  struct PhoneDeploy {
    fake_http::Server receiver;
    ScopedEnv url{"TIVRA_PUSH_APPROVAL_URL", receiver.base_url() + "/push"};
    ScopedEnv token{"TIVRA_PUSH_APPROVAL_TOKEN", "push-token"};
    std::shared_ptr<pair_store::Database> db;
    crypto::KeyPair identity = crypto::KeyPair::generate();
    std::string phone = "phone-key";

    PhoneDeploy(const fs::path& dir, const std::string& reviewer_mode) {
      receiver.script("POST", "/", {{200, "{}"}});
      // The phone asking is the phone paired: its cards go to it.
      EXPECT_TRUE(keystore::save_peer({identity.public_b64, phone}));
      db = *pair_store::Database::open(dir / "sessions.db");
      const auto pair_id = pair_store::pair_id_for(phone, identity.ed25519_public_b64);
      EXPECT_TRUE(db->set_setting(pair_id, "owner_user_id", "owner-1"));
      EXPECT_TRUE(db->set_setting(pair_id, "autodeploy_mode", "review_then_deploy"));
      if (!reviewer_mode.empty()) {
        EXPECT_TRUE(db->set_setting(pair_id, "reviewer_mode", reviewer_mode));
      }
    }
    protocol::GhResult run(const fs::path& repo, std::optional<std::string> branch) {
      return gh_ops::dispatch_gh_op(db, identity, phone,
                                    protocol::GhOp{protocol::GhOp::Deploy{repo.string(), std::nullopt, branch}});
    }
    // The n-th card the receiver got (waiting for it: cards go out in the background).
    tivra_base::Json card(std::size_t n) {
      for (int i = 0; i < 200 && receiver.requests().size() <= n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (receiver.requests().size() <= n) return tivra_base::Json::object();
      return *tivra_base::parse_json(receiver.requests()[n].body);
    }
  };

  deploy::DeployRequest request(std::optional<std::string> branch) {
    deploy::DeployRequest r;
    r.repo_root = repo_.string();
    r.reviewer_mode = "single";
    r.autodeploy = "on";
    r.branch = std::move(branch);
    return r;
  }

  fake_claude::TempDir tmp_;
  fs::path code_ = tmp_.path() / "code";
  fs::path repo_ = code_ / "app";
  fs::path remote_ = tmp_.path() / "remote.git";
  fs::path bin_ = tmp_.path() / "bin";
  std::string git_;
  std::optional<ScopedEnv> path_;
  ScopedEnv home_{"HOME", tmp_.path().string()};
  ScopedEnv prefix_{"TIVRA_DEPLOY_ALLOW_PREFIX", code_.string()};
  ScopedEnv gate_{"TIVRA_GATE_TEST_PATHS", "1"};
  ScopedEnv autopush_{"TIVRA_DEPLOY_AUTOPUSH_SINGLE", "1"};
  ScopedEnv claude_log_{"FAKE_CLAUDE_LOG", (tmp_.path() / "claude.log").string()};
  ScopedEnv scenario_{"FAKE_CLAUDE_SCENARIO_JSON",
                      R"({"rules":[{"contains":"BLOCKME","stdout":"Leaks a key.\nVERDICT: BLOCK"}],)"
                      R"("default":{"stdout":"Looks fine.\nVERDICT: APPROVE"}})"};
};

TEST_F(Deploy, BadNamesAndRepositoriesAreRefusedBeforeAnyGitRun) {
  commit("a.txt", "a");
  fs::remove(tmp_.path() / "git.log");
  struct Case {
    std::string root, remote;
    std::optional<std::string> branch;
    std::string error;
  } cases[] = {
      {repo_.string(), "-x", "f", "repo_root rejected: remote starts with '-': -x"},
      {repo_.string(), "origin", "feature..x", "repo_root rejected: branch contains forbidden characters: feature..x"},
      {repo_.string(), "origin", "a b", "repo_root rejected: branch contains whitespace or control characters"},
      {(tmp_.path() / "remote.git").string(), "origin", "f",
       "repo_root rejected: " + fs::canonical(remote_).string() + " is not a git working tree (no .git)"},
      {tmp_.path().string() + "/nowhere", "origin", "f", ""},
  };
  for (const auto& c : cases) {
    auto req = request(c.branch);
    req.repo_root = c.root;
    req.remote = c.remote;
    auto r = deploy::deploy(req);
    ASSERT_FALSE(r) << c.root;
    if (!c.error.empty()) EXPECT_EQ(r.error().message(), c.error);
    else EXPECT_TRUE(r.error().message().starts_with("repo_root rejected: canonicalize "));
  }
  auto manual = request("f");
  manual.reviewer_mode = "manual";
  auto refused = deploy::deploy(manual);
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::get<deploy::Refused>(*refused).text, deploy::kManualRefusal);
  EXPECT_FALSE(fs::exists(tmp_.path() / "git.log"));
}

TEST_F(Deploy, ANewShortBranchIsReviewedFromTheEmptyTreeAndExactlyThatShaIsPushed) {
  commit("one.txt", "1");
  commit("two.txt", "2");
  const auto head = commit("three.txt", "3");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  auto* pushed = std::get_if<deploy::Pushed>(&*r);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->approve_count, 1u);
  EXPECT_EQ(remote_sha("feature"), head);
  const auto prompt = last_prompt();
  // Never pushed: the lease holds the push to a remote without the branch.
  EXPECT_NE(prompt.find("push --no-follow-tags --force-with-lease=refs/heads/feature: origin " + head + ":refs/heads/feature\n\nwhere "
                        "origin pushes to " + remote_.string() + ".\n"),
            std::string::npos)
      << prompt.substr(0, 400);
  EXPECT_NE(prompt.find("+1"), std::string::npos);  // the root commit's file is in the diff
  EXPECT_NE(prompt.find("one.txt"), std::string::npos);
}

TEST_F(Deploy, AGivenBranchIsReviewedAndPushedAtItsOwnTip) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  const auto feature = commit("feature.txt", "f");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "other", "main"});
  const auto other = commit("other.txt", "o");
  auto r = deploy::deploy(request("feature"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
  EXPECT_EQ(remote_sha("feature"), feature);
  const auto prompt = last_prompt();
  EXPECT_NE(prompt.find("feature.txt"), std::string::npos);
  EXPECT_EQ(prompt.find("other.txt"), std::string::npos);
  EXPECT_EQ(prompt.find(other), std::string::npos);
}

TEST_F(Deploy, EveryUnpushedCommitOfALongBranchIsReviewed) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  run({"-C", repo_.string(), "checkout", "-q", "-b", "long"});
  for (int i = 1; i <= 12; ++i) commit("f" + std::to_string(i) + ".txt", std::to_string(i));
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
  const auto prompt = last_prompt();
  for (int i = 1; i <= 12; ++i) EXPECT_NE(prompt.find("f" + std::to_string(i) + ".txt"), std::string::npos) << i;
  EXPECT_EQ(prompt.find("base.txt"), std::string::npos);  // already on the remote
}

TEST_F(Deploy, MainAwaitsApprovalWithACardAndABlockBlocks) {
  fake_http::Server receiver;
  receiver.script("POST", "/", {{200, "{}"}});
  ScopedEnv url("TIVRA_PUSH_APPROVAL_URL", receiver.base_url() + "/push");
  ScopedEnv token("TIVRA_PUSH_APPROVAL_TOKEN", "push-token");
  commit("a.txt", "a");
  auto db = *pair_store::Database::open(tmp_.path() / "sessions.db");
  auto identity = crypto::KeyPair::generate();
  const std::string phone = "phone-key";
  ASSERT_TRUE(keystore::save_peer({identity.public_b64, phone}));
  const auto pair_id = pair_store::pair_id_for(phone, identity.ed25519_public_b64);
  ASSERT_TRUE(db->set_setting(pair_id, "owner_user_id", "owner-1"));
  ASSERT_TRUE(db->set_setting(pair_id, "autodeploy_mode", "review_then_deploy"));
  auto deploy_op = [&](std::optional<std::string> branch) {
    return gh_ops::dispatch_gh_op(db, identity, phone,
                                  protocol::GhOp{protocol::GhOp::Deploy{repo_.string(), std::nullopt, branch}});
  };
  auto awaiting = deploy_op(std::string("main"));
  auto data = std::get<protocol::GhResult::Ok>(awaiting.kind).data;
  EXPECT_EQ(data["pushed"], false);
  EXPECT_EQ(data["awaiting_approval"], true);
  EXPECT_EQ(data["approve_count"], 1);
  EXPECT_EQ(remote_sha("main"), "");
  for (int i = 0; i < 200 && receiver.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(receiver.requests().size(), 1u);
  auto card = tivra_base::parse_json(receiver.requests()[0].body);
  EXPECT_EQ((*card)["user_id"], "owner-1");
  EXPECT_TRUE((*card)["decision_id"].get<std::string>().starts_with("ask-"));  // a card the phone answers
  EXPECT_EQ((*card)["action"], "Push to GitHub (reviewer approved \u2014 tap to push)");
  EXPECT_EQ((*card)["context"], "1 of 1 reviewer(s) approved. Nothing pushed yet \u2014 confirm to push.");

  run({"-C", repo_.string(), "checkout", "-q", "-b", "risky"});
  commit("secret.txt", "BLOCKME");
  auto blocked = deploy_op(std::nullopt);
  data = std::get<protocol::GhResult::Ok>(blocked.kind).data;
  EXPECT_EQ(tivra_base::dump_compact(data),
            "{\"pushed\":false,\"synthesis\":\"\u2022 claude: VERDICT: BLOCK\\n\",\"approve_count\":0,\"reject_count\":1,"
            "\"total_reviewers\":1}");
  EXPECT_EQ(remote_sha("risky"), "");
}

// The "confirm to push" card is answered from the phone like any other:
// its approval pushes the commit that was reviewed, not the branch's later
// tip, and only while the remote's branch is still where the review began.
TEST_F(Deploy, AnApprovalOfTheConfirmCardPushesExactlyTheReviewedCommit) {
  commit("a.txt", "a");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  const std::string base = remote_sha("main");
  const std::string reviewed = commit("b.txt", "b");
  PhoneDeploy phone(tmp_.path(), "single");
  // Answers the card of `decision` as the phone does: from the pending
  // list. The card names where the remote pointed when it was reviewed
  // and the whole push, lease and all.
  auto approve = [&](const std::string& decision, const std::string& shown, const std::string& lease) {
    auto pending = rpc_engine::ask::dispatch_in_process("asks.pending", tivra_base::Json::object());
    EXPECT_TRUE(pending);
    if (!pending) return;
    for (const auto& ask : (*pending)["asks"]) {
      if (ask["ask_id"] != decision) continue;
      EXPECT_EQ(ask["action"]["command_preview"], "git -C " + fs::canonical(repo_).string() +
                                                      " push --no-follow-tags --force-with-lease=refs/heads/main:" + lease +
                                                      " origin " +
                                                      shown + ":refs/heads/main");
      EXPECT_NE(tivra_base::dump_compact(ask).find(" to origin/main at " + remote_.string() + "."), std::string::npos)
          << ask.dump();
      auto answered = rpc_engine::ask::dispatch_in_process(
          "ask.action", {{"window", ask["window"]["window_index"]}, {"prompt_id", ask["prompt_id"]}, {"action", "accept"}});
      EXPECT_TRUE(answered && (*answered)["ok"] == true) << (answered ? answered->dump() : answered.error().text);
      return;
    }
    ADD_FAILURE() << "no pending card " << decision;
  };

  auto awaiting = phone.run(repo_, std::string("main"));
  EXPECT_EQ(std::get<protocol::GhResult::Ok>(awaiting.kind).data["awaiting_approval"], true);
  const std::string decision = phone.card(0)["decision_id"];
  const std::string later = commit("c.txt", "c");  // the branch moves on after the review
  approve(decision, reviewed, base);
  EXPECT_EQ(phone.card(1)["action"], "Push to GitHub (approved)");
  EXPECT_EQ(remote_sha("main"), reviewed);
  EXPECT_NE(remote_sha("main"), later);

  // Reviewed again at the later tip; then the remote's branch goes back to
  // the first commit: a push now would carry a commit nobody reviewed in
  // this range, so the approval pushes nothing and says so.
  phone.run(repo_, std::string("main"));
  const std::string second = phone.card(2)["decision_id"];
  run({"--git-dir", remote_.string(), "update-ref", "refs/heads/main", base});
  approve(second, later, reviewed);
  EXPECT_EQ(phone.card(3)["action"], "Push to GitHub failed");
  EXPECT_EQ(remote_sha("main"), base);

  // Declining pushes nothing.
  run({"--git-dir", remote_.string(), "update-ref", "refs/heads/main", reviewed});
  run({"-C", repo_.string(), "fetch", "-q", "origin"});
  phone.run(repo_, std::string("main"));
  const std::string third = phone.card(4)["decision_id"];
  auto pending = rpc_engine::ask::dispatch_in_process("asks.pending", tivra_base::Json::object());
  ASSERT_TRUE(pending);
  for (const auto& ask : (*pending)["asks"]) {
    if (ask["ask_id"] != third) continue;
    ASSERT_TRUE(rpc_engine::ask::dispatch_in_process(
        "ask.action", {{"window", ask["window"]["window_index"]}, {"prompt_id", ask["prompt_id"]}, {"action", "reject"}}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(remote_sha("main"), reviewed);

  // Reviewed while origin points at the remote, approved after it was
  // pointed elsewhere: nothing goes anywhere.
  phone.run(repo_, std::string("main"));
  const std::string fourth = phone.card(5)["decision_id"];
  const fs::path elsewhere = tmp_.path() / "elsewhere.git";
  run({"init", "-q", "--bare", elsewhere.string()});
  run({"-C", repo_.string(), "remote", "set-url", "origin", elsewhere.string()});
  approve(fourth, later, reviewed);
  EXPECT_EQ(phone.card(6)["action"], "Push to GitHub failed");
  EXPECT_NE(phone.card(6)["context"].get<std::string>().find("no longer pushes where it did"), std::string::npos);
  EXPECT_EQ(remote_sha("main"), reviewed);
  EXPECT_EQ(run({"--git-dir", elsewhere.string(), "for-each-ref"}), "");
}

TEST(DeployChecks, AnAddressIsShownWithoutItsCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://me:hunter2@example.com/o/r.git", "https://example.com/o/r.git"},
      {"https://ghp_0123456789abcdefABCDEF0123456789abcd@github.com/o/r.git", "https://github.com/o/r.git"},
      {"ssh://git@example.com:22/o/r.git", "ssh://example.com:22/o/r.git"},
      {"git@github.com:o/r.git", "git@github.com:o/r.git"},
      {"/srv/git/r.git", "/srv/git/r.git"},
      {"https://example.com/r.git?access_token=abc123", "https://example.com/r.git?access_token=[redacted]"},
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(deploy::shown_address(address), shown) << address;
}

// The reviewers see the commits the push carries, whatever else is named
// like the remote's branch, and a file the repository's attributes mark as
// binary for diffs as its text.
TEST_F(Deploy, ARefNamedLikeTheUpstreamOrBinaryAttributesHideNothingFromTheReviewers) {
  commit(".gitattributes", "*.sh -diff\n");
  commit("run.sh", "echo one\n");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  run({"-C", repo_.string(), "push", "-q", "origin", "feature"});
  for (const std::vector<std::string>& name_it : std::vector<std::vector<std::string>>{
           {"tag", "-f", "origin/feature"}, {"branch", "-f", "origin/feature"}}) {
    SCOPED_TRACE(name_it[0]);
    const std::string step = "echo step-" + name_it[0] + "\n";
    const std::string head = commit("run.sh", step);
    std::vector<std::string> args = {"-C", repo_.string()};
    args.insert(args.end(), name_it.begin(), name_it.end());
    args.push_back("HEAD");
    run(args);
    auto r = deploy::deploy(request(std::nullopt));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
    EXPECT_EQ(remote_sha("feature"), head);
    const auto prompt = last_prompt();
    EXPECT_NE(prompt.find("+" + step), std::string::npos) << prompt;
    EXPECT_NE(prompt.find(head.substr(0, 7)), std::string::npos) << "the commit is in the log";
    EXPECT_EQ(prompt.find("Binary files"), std::string::npos);
    EXPECT_EQ(prompt.find("(none)"), std::string::npos);
    if (name_it[0] == "tag") run({"-C", repo_.string(), "tag", "-d", "origin/feature"});
  }
}

// A submodule the repository's own .gitmodules tells git to ignore still
// moves with the push: the reviewers see its two commits.
TEST_F(Deploy, ASubmoduleBumpIsShownWhateverGitmodulesSays) {
  const fs::path library = tmp_.path() / "library";
  run({"init", "-q", "-b", "main", library.string()});
  run({"-C", library.string(), "config", "user.email", "t@example.com"});
  run({"-C", library.string(), "config", "user.name", "T"});
  run({"-C", library.string(), "commit", "-q", "--allow-empty", "-m", "one"});
  const std::string first = run({"-C", library.string(), "rev-parse", "HEAD"});
  run({"-C", library.string(), "commit", "-q", "--allow-empty", "-m", "two"});
  const std::string second = run({"-C", library.string(), "rev-parse", "HEAD"});
  run({"-C", repo_.string(), "-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
  run({"-C", (repo_ / "lib").string(), "checkout", "-q", first});
  run({"-C", repo_.string(), "config", "-f", ".gitmodules", "submodule.lib.ignore", "all"});
  run({"-C", repo_.string(), "add", ".gitmodules", "lib"});
  run({"-C", repo_.string(), "commit", "-q", "-m", "library"});
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  run({"-C", (repo_ / "lib").string(), "checkout", "-q", second});
  run({"-C", repo_.string(), "add", "lib"});
  run({"-C", repo_.string(), "commit", "-q", "-m", "bump"});
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  const auto prompt = last_prompt();
  EXPECT_NE(prompt.find(" lib | 2 +-"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("-Subproject commit " + first + "\n+Subproject commit " + second), std::string::npos);
}

// Each commit the push carries is read with its own patch: a file added
// in one commit and taken out in the next is in no end-to-end diff, yet it
// lands in the remote's history. A secret in any of them is the owner's to
// confirm, and commits too long to read each are the owner's without a
// reviewer asked.
TEST_F(Deploy, EveryCommitThePushCarriesIsReadWithItsOwnPatch) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  const std::string key = "sk-proj-" + std::string(40, 'A') + "0123456789abcdef";
  const std::string long_text(3u << 20, 'x');
  struct Row {
    std::string branch, file, first, second;  // the file as the first commit adds it, then as the second leaves it
    bool held;
    std::string shown;  // in the reviewers' text; empty: no reviewer is asked
  } rows[] = {
      {"secret", ".env", "OPENAI_API_KEY=" + key + "\n", "", true, "+++ b/.env"},
      {"long", "blob.txt", long_text, "", true, ""},
      {"edited", "notes.txt", "first draft\n", "second draft\n", false, "+first draft\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.branch);
    run({"-C", repo_.string(), "checkout", "-q", "-b", row.branch, "main"});
    commit(row.file, row.first);
    if (row.second.empty()) {
      run({"-C", repo_.string(), "rm", "-q", row.file});
      run({"-C", repo_.string(), "commit", "-q", "-m", "take it out"});
    } else {
      commit(row.file, row.second);
    }
    const std::string reviews_before = file_text(tmp_.path() / "claude.log");
    auto r = deploy::deploy(request(std::nullopt));
    ASSERT_TRUE(r) << r.error().message();
    const auto prompt = last_prompt();
    if (row.shown.empty()) EXPECT_EQ(file_text(tmp_.path() / "claude.log"), reviews_before) << "a reviewer was asked";
    else EXPECT_NE(prompt.find(row.shown), std::string::npos) << prompt.substr(0, 4000);
    EXPECT_EQ(prompt.find(key), std::string::npos);
    EXPECT_EQ(prompt.find(long_text.substr(0, 1000)), std::string::npos);
    if (row.held) {
      auto* awaiting = std::get_if<deploy::AwaitingApproval>(&*r);
      ASSERT_TRUE(awaiting);
      EXPECT_FALSE(awaiting->held_for.empty());
      EXPECT_EQ(awaiting->reviewed, !row.shown.empty());
      EXPECT_EQ(remote_sha(row.branch), "");
    } else {
      ASSERT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
    }
  }
}

// The commits a push carries are those the remote lacks, as the remote
// itself tells them: a remote-tracking ref is only the repository's own
// note, which update-ref can forge and which outlives a branch deleted on
// the remote. Each row hides a commit adding a key and one taking it out
// behind such a note, or behind a ref of the remote that is no branch or
// tag of its own.
TEST_F(Deploy, TheRemoteItselfSaysWhichCommitsThePushCarries) {
  const std::string base = commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main", "main:existing"});
  const std::string key = "sk-proj-" + std::string(40, 'D') + "0123456789abcdef";
  struct Row {
    std::string branch;  // pushed to
    std::string hide;    // how the notes come to cover the two commits
  } rows[] = {{"forged", "another branch's ref written"},
              {"stale", "pushed, then deleted on the remote"},
              {"existing", "the branch's own ref written"},
              {"pulled", "a pull request's head on the remote"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hide);
    run({"-C", repo_.string(), "checkout", "-q", "-b", row.branch, "main"});
    commit(".env", "OPENAI_API_KEY=" + key + "\n");
    run({"-C", repo_.string(), "rm", "-q", ".env"});
    run({"-C", repo_.string(), "commit", "-q", "-m", "take it out"});
    const std::string hidden = run({"-C", repo_.string(), "rev-parse", "HEAD"});
    if (row.branch == "forged") {
      run({"-C", repo_.string(), "update-ref", "refs/remotes/origin/cover", hidden});
    } else if (row.branch == "stale") {
      run({"-C", repo_.string(), "push", "-q", "origin", "HEAD:refs/heads/wip"});
      run({"--git-dir", remote_.string(), "update-ref", "-d", "refs/heads/wip"});
    } else if (row.branch == "existing") {
      run({"-C", repo_.string(), "update-ref", "refs/remotes/origin/existing", hidden});
    } else {
      run({"-C", repo_.string(), "push", "-q", "origin", "HEAD:refs/pull/1/head"});
    }
    commit(row.branch + ".txt", "x\n");
    auto r = deploy::deploy(request(std::nullopt));
    ASSERT_TRUE(r) << r.error().message();
    const auto prompt = last_prompt();
    EXPECT_NE(prompt.find("+++ b/.env"), std::string::npos) << prompt.substr(0, 4000);
    EXPECT_EQ(prompt.find(key), std::string::npos);
    ASSERT_TRUE(std::holds_alternative<deploy::AwaitingApproval>(*r));
    EXPECT_EQ(std::get<deploy::AwaitingApproval>(*r).push.base, row.branch == "existing" ? base : "");
    EXPECT_EQ(remote_sha(row.branch), row.branch == "existing" ? base : "");
  }
}

// What a folder holds, each entry with its size and time: a repository
// read and not written keeps every one as it was.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> folder_state(const fs::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> state;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    state[fs::relative(entry.path(), dir).string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                                        entry.last_write_time()};
  return state;
}

// The commits a new branch adds are read against the remote's own tips,
// those this clone never fetched too: after a teammate's push to main since
// the last fetch, the reviewers read the branch's one commit, not the
// whole history from the empty tree, however long it is. What the remote
// has goes to a store of the deploy's own, gone afterwards; nothing is
// written in the repository. The approval pushes only while the remote
// still has what the review left out.
TEST_F(Deploy, ANewBranchOnAMainNotFetchedLatelyIsReviewedAsItsOwnCommit) {
  const fs::path temp = tmp_.path() / "tmp";
  fs::create_directories(temp);
  ScopedEnv tmpdir("TMPDIR", temp.string());
  for (const int history : {12, 130}) {
    SCOPED_TRACE(std::to_string(history) + " commits of history");
    const std::string n = std::to_string(history);
    const fs::path remote = tmp_.path() / ("moved-" + n + ".git");
    const fs::path repo = code_ / ("moved-" + n);
    const fs::path teammate = tmp_.path() / ("teammate-" + n);
    run({"init", "-q", "--bare", remote.string()});
    run({"init", "-q", "-b", "main", repo.string()});
    run({"-C", repo.string(), "config", "user.email", "t@example.com"});
    run({"-C", repo.string(), "config", "user.name", "T"});
    std::string history_stream;
    for (int i = 1; i <= history; ++i) {
      const std::string message = "history " + std::to_string(i) + "\n";
      const std::string content = std::to_string(i) + "\n";
      history_stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1700000000 + i) +
                        " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "M 100644 inline history-" +
                        std::to_string(i) + ".txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    tivra_base::ProcessSpec make_history;
    make_history.argv = {git_, "-C", repo.string(), "fast-import", "--quiet"};
    make_history.stdin_bytes = history_stream;
    auto made = tivra_base::run_process(make_history);
    ASSERT_TRUE(made && made->success()) << (made ? made->err : made.error().text);
    run({"-C", repo.string(), "reset", "-q", "--hard", "main"});
    const std::string fetched = run({"-C", repo.string(), "rev-parse", "HEAD"});
    run({"-C", repo.string(), "remote", "add", "origin", remote.string()});
    run({"-C", repo.string(), "push", "-q", "origin", "main"});
    run({"clone", "-q", "-b", "main", remote.string(), teammate.string()});
    run({"-C", teammate.string(), "-c", "user.email=m@example.com", "-c", "user.name=M", "commit", "-q",
         "--allow-empty", "-m", "TEAMMATE-COMMIT"});
    run({"-C", teammate.string(), "push", "-q", "origin", "main"});
    const std::string moved = run({"-C", teammate.string(), "rev-parse", "HEAD"});
    run({"-C", repo.string(), "checkout", "-q", "-b", "feature"});
    std::ofstream(repo / "feature.txt") << "the feature\n";
    run({"-C", repo.string(), "add", "feature.txt"});
    run({"-C", repo.string(), "commit", "-q", "-m", "add the feature"});
    const std::string head = run({"-C", repo.string(), "rev-parse", "HEAD"});

    // Settings that name programs: the repository's the store never reads,
    // and the user's global ones it overrides, so none of them runs.
    const fs::path ran = tmp_.path() / "ran";
    const fs::path hooks = tmp_.path() / "hooks";
    fs::create_directories(hooks);
    for (const char* hook : {"reference-transaction", "post-checkout", "pre-push"})
      write_exec(hooks / hook, "#!/bin/sh\necho " + std::string(hook) + " >> '" + ran.string() + "'\n");
    write_exec(hooks / "fsmonitor", "#!/bin/sh\necho fsmonitor >> '" + ran.string() + "'\n");
    const std::vector<std::pair<std::string, std::string>> programs = {
        {"core.hooksPath", hooks.string()},
        {"core.fsmonitor", (hooks / "fsmonitor").string()},
        {"core.alternateRefsCommand", "echo alternate-refs >> '" + ran.string() + "'; git --git-dir=\"$1\" for-each-ref "
                                      "--format='%(objectname)'"},
        {"gc.auto", "1"},
        {"fetch.recurseSubmodules", "yes"}};
    for (const auto& [name, value] : programs) {
      run({"config", "--global", name, value});
      run({"-C", repo.string(), "config", name, value});
    }
    const auto before = folder_state(repo / ".git");
    auto req = request(std::nullopt);
    req.repo_root = repo.string();
    req.autodeploy = "off";
    auto r = deploy::deploy(req);
    EXPECT_EQ(folder_state(repo / ".git"), before) << "the repository was written";
    for (const auto& [name, value] : programs) {
      run({"config", "--global", "--unset", name});
      run({"-C", repo.string(), "config", "--unset", name});
    }
    EXPECT_FALSE(fs::exists(ran)) << file_text(ran);
    ASSERT_TRUE(r) << r.error().message();
    auto* awaiting = std::get_if<deploy::AwaitingApproval>(&*r);
    ASSERT_TRUE(awaiting);
    EXPECT_TRUE(awaiting->reviewed);
    EXPECT_EQ(awaiting->push.base, "");
    EXPECT_EQ(awaiting->push.boundary, std::vector<std::string>{fetched});
    const auto prompt = last_prompt();
    const std::string log_title = "PENDING COMMITS (log)\n" + std::string(21, '-') + "\n";
    const auto log_at = prompt.find(log_title) + log_title.size();
    const std::string log = prompt.substr(log_at, prompt.find("\nDIFFSTAT", log_at) - log_at);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(head.substr(0, 7) + " add the feature\n"), std::string::npos) << log;
    EXPECT_NE(prompt.find("+the feature"), std::string::npos);
    EXPECT_EQ(prompt.find("history-1.txt"), std::string::npos) << prompt.substr(0, 4000);
    EXPECT_EQ(prompt.find("TEAMMATE-COMMIT"), std::string::npos);
    EXPECT_LT(prompt.size(), 8192u);
    EXPECT_TRUE(fs::is_empty(temp)) << "the store was left behind";

    // Approved once the remote no longer has what the review left out: the
    // push would carry commits nobody read in this review.
    run({"--git-dir", remote.string(), "update-ref", "-d", "refs/heads/main"});
    auto pushed = deploy::push_reviewed(awaiting->push);
    ASSERT_FALSE(pushed);
    EXPECT_NE(pushed.error().message().find("origin no longer has every commit"), std::string::npos)
        << pushed.error().message();
    run({"--git-dir", remote.string(), "update-ref", "refs/heads/main", moved});
    pushed = deploy::push_reviewed(awaiting->push);
    EXPECT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(run({"--git-dir", remote.string(), "rev-parse", "refs/heads/feature"}), head);
    EXPECT_TRUE(fs::is_empty(temp)) << "the store was left behind";
  }
}

// Everything a reviewer is sent is bounded. A push nobody could read whole
// (large binary files, in one commit or two) goes to the owner's card
// without asking the reviewer, who would refuse a text past its context;
// one whose commits fit is reviewed with the end-to-end diff cut to the
// room left, saying so, since each commit's own patch shows every change.
TEST_F(Deploy, WhatAReviewerIsSentIsBoundedAndAPushTooLargeForThemIsTheOwners) {
  const fs::path read = tmp_.path() / "reviewed";
  write_exec(bin_ / "claude", "#!/bin/bash\ncat > '" + read.string() + "'\nif [ $(wc -c < '" + read.string() +
                                  "') -gt 409600 ]; then echo 'Prompt is too long' >&2; exit 1; fi\n"
                                  "printf 'Fine.\\nVERDICT: APPROVE\\n'\n");
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  auto binary = [](unsigned seed) {
    std::mt19937 bits(seed);
    std::string bytes(1200 * 1024, '\0');
    for (auto& b : bytes) b = static_cast<char>(bits());
    return bytes;
  };
  PhoneDeploy phone(tmp_.path(), "single");
  std::size_t cards = 0;
  for (const int commits : {1, 2}) {
    SCOPED_TRACE(std::to_string(commits) + " commit(s)");
    const std::string branch = "images-" + std::to_string(commits);
    run({"-C", repo_.string(), "checkout", "-q", "-b", branch, "main"});
    for (int i = 1; i <= 2; ++i) {
      std::ofstream(repo_ / ("image-" + std::to_string(i) + ".png"), std::ios::binary) << binary(commits * 10 + i);
      run({"-C", repo_.string(), "add", "."});
      if (i == 2 || commits == 2) run({"-C", repo_.string(), "commit", "-q", "-m", "images"});
    }
    const std::string head = run({"-C", repo_.string(), "rev-parse", "HEAD"});
    auto reply = phone.run(repo_, branch);
    ASSERT_TRUE(std::holds_alternative<protocol::GhResult::Ok>(reply.kind)) << reply.to_json().substr(0, 300);
    const auto data = std::get<protocol::GhResult::Ok>(reply.kind).data;
    EXPECT_EQ(data["pushed"], false);
    EXPECT_EQ(data["awaiting_approval"], true);
    EXPECT_EQ(data["total_reviewers"], 0);
    EXPECT_FALSE(fs::exists(read)) << "a reviewer was asked";
    const auto card = phone.card(cards++);
    EXPECT_EQ(card["action"], "Push to GitHub (too large to review \u2014 tap to push)");
    EXPECT_NE(card["context"].get<std::string>().find("too long for the reviewers to read"), std::string::npos)
        << card.dump();
    EXPECT_EQ(remote_sha(branch), "");
    // The owner's approval pushes it.
    auto r = deploy::deploy(request(branch));
    ASSERT_TRUE(r && std::holds_alternative<deploy::AwaitingApproval>(*r));
    EXPECT_FALSE(std::get<deploy::AwaitingApproval>(*r).reviewed);
    auto pushed = deploy::push_reviewed(std::get<deploy::AwaitingApproval>(*r).push);
    EXPECT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(remote_sha(branch), head);
  }

  run({"-C", repo_.string(), "checkout", "-q", "-b", "generated", "main"});
  for (const std::string name : {"first", "second"}) {
    std::string text;
    for (int i = 0; text.size() < 150 * 1024; ++i) text += name + " generated line " + std::to_string(i) + "\n";
    commit(name + ".txt", text + "LAST-LINE-OF-" + name + "\n");
  }
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::holds_alternative<deploy::Pushed>(*r)) << "every commit's own change was read";
  const std::string prompt = file_text(read);
  EXPECT_LE(prompt.size(), 384u * 1024);
  EXPECT_NE(prompt.find("[the diff cut to fit: "), std::string::npos);
  EXPECT_NE(prompt.find("+LAST-LINE-OF-first"), std::string::npos);
  EXPECT_NE(prompt.find("+LAST-LINE-OF-second"), std::string::npos);
}

// The remote is asked at the very address the push goes to, or not at
// all: git rewrites an address by the settings' insteadOf and takes it for
// a remote's name first, so settings could have it ask a decoy that covers
// the commits adding and removing a key (or run an upload program the push
// never runs) while the push carries them to the real remote. The fetch
// runs in a store of the deploy's own, which reads none of the
// repository's settings; the user's global ones it does read, and where
// they would send it elsewhere it asks nothing.
TEST_F(Deploy, TheRemoteIsAskedWhereThePushGoesOrNotAtAll) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  const fs::path decoy = tmp_.path() / "decoy.git";
  run({"init", "-q", "--bare", decoy.string()});
  const fs::path ran = tmp_.path() / "upload-program-ran";
  const std::string file_url = "file://" + remote_.string();
  const std::string key = "sk-proj-" + std::string(40, 'E') + "0123456789abcdef";
  struct Row {
    std::string branch;
    std::vector<std::pair<std::string, std::string>> settings;  // the last ones in the given scope
  } rows[] = {
      {"rewritten-again",
       {{"remote.origin.pushurl", "alias:app"},
        {"url." + remote_.string() + ".insteadOf", "alias:app"},
        {"url." + decoy.string() + ".insteadOf", remote_.string()}}},
      {"named-with-a-program",
       {{"remote.origin.pushurl", file_url},
        {"remote." + file_url + ".uploadpack", "touch '" + ran.string() + "'; git-upload-pack"}}},
      {"named-elsewhere", {{"remote.origin.pushurl", file_url}, {"remote." + file_url + ".url", decoy.string()}}},
  };
  for (const std::string scope : {"repository", "global"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.branch + " in the " + scope + " settings");
      const std::string branch = row.branch + "-" + scope;
      run({"-C", repo_.string(), "checkout", "-q", "-b", branch, "main"});
      commit(".env", "# " + branch + "\nOPENAI_API_KEY=" + key + "\n");
      run({"-C", repo_.string(), "rm", "-q", ".env"});
      run({"-C", repo_.string(), "commit", "-q", "-m", "take it out"});
      run({"-C", repo_.string(), "push", "-q", "-f", decoy.string(), "HEAD:refs/tags/cover"});
      commit(branch + ".txt", "x\n");
      const std::vector<std::string> where =
          scope == "global" ? std::vector<std::string>{"config", "--global"}
                            : std::vector<std::string>{"-C", repo_.string(), "config"};
      auto set = [&](const std::string& what, const std::string& name, const std::string& value) {
        std::vector<std::string> args = name == "remote.origin.pushurl"
                                            ? std::vector<std::string>{"-C", repo_.string(), "config"}
                                            : where;
        args.push_back(what);
        args.push_back(name);
        if (!value.empty()) args.push_back(value);
        run(args);
      };
      for (const auto& [name, value] : row.settings) set("--add", name, value);
      auto r = deploy::deploy(request(std::nullopt));
      for (const auto& [name, value] : row.settings) set("--unset-all", name, "");
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_NE(last_prompt().find("+++ b/.env"), std::string::npos) << last_prompt().substr(0, 4000);
      const auto* awaiting = std::get_if<deploy::AwaitingApproval>(&*r);
      ASSERT_TRUE(awaiting);
      EXPECT_EQ(awaiting->held_for.find("origin could not be asked") != std::string::npos, scope == "global")
          << awaiting->held_for;
      EXPECT_EQ(remote_sha(branch), "");
      EXPECT_FALSE(fs::remove(ran));
    }
  }
}

// A remote that cannot be asked what it has leaves the push to the owner,
// its range read from the repository's notes. For a branch the remote has,
// the lease keeps out what the notes hid; for a new one, the push waits
// until the remote can say it still has what the review left out.
TEST_F(Deploy, ARemoteThatCannotBeAskedLeavesThePushToTheOwner) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "dev"});
  run({"-C", repo_.string(), "push", "-q", "origin", "main", "dev"});
  const std::string real_git = file_text(bin_ / "git");
  write_exec(bin_ / "git", "#!/bin/bash\nfor a in \"$@\"; do [ \"$a\" = fetch ] && exit 128; done\nexec '" +
                               git_ + "' \"$@\"\n");
  auto review = [&] {
    auto r = deploy::deploy(request(std::nullopt));
    EXPECT_TRUE(r && std::holds_alternative<deploy::AwaitingApproval>(*r)) << (r ? "pushed" : r.error().message());
    if (!r || !std::holds_alternative<deploy::AwaitingApproval>(*r)) return deploy::ReviewedPush{};
    const auto& awaiting = std::get<deploy::AwaitingApproval>(*r);
    EXPECT_NE(awaiting.held_for.find("origin could not be asked which commits it already has"), std::string::npos)
        << awaiting.held_for;
    return awaiting.push;
  };

  const std::string dev = commit("dev.txt", "d");
  auto pushed = deploy::push_reviewed(review());
  EXPECT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(remote_sha("dev"), dev);

  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  const std::string feature = commit("feature.txt", "f");
  const auto reviewed = review();
  pushed = deploy::push_reviewed(reviewed);
  ASSERT_FALSE(pushed);
  EXPECT_NE(pushed.error().message().find("origin could not be asked which commits it has; nothing pushed"),
            std::string::npos)
      << pushed.error().message();
  EXPECT_EQ(remote_sha("feature"), "");
  write_exec(bin_ / "git", real_git);
  pushed = deploy::push_reviewed(reviewed);
  EXPECT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(remote_sha("feature"), feature);
}

// A branch the remote lacks is reviewed past what the remote has, and its
// approval pushes only while the remote still has that: a branch deleted
// there between the review and the tap would have gone out unread.
TEST_F(Deploy, AnApprovedNewBranchWaitsForWhatTheRemoteHadAtTheReview) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "wip"});
  const std::string wip = commit("wip.txt", "w");
  run({"-C", repo_.string(), "push", "-q", "origin", "main", "wip"});
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  const std::string head = commit("feature.txt", "f");
  {
    ScopedEnv no_autopush("TIVRA_DEPLOY_AUTOPUSH_SINGLE", "0");
    PhoneDeploy phone(tmp_.path(), "single");
    auto awaiting = phone.run(repo_, std::string("feature"));
    EXPECT_EQ(std::get<protocol::GhResult::Ok>(awaiting.kind).data["awaiting_approval"], true);
    EXPECT_EQ(last_prompt().find("wip.txt"), std::string::npos) << "the remote has it";
    const std::string decision = phone.card(0)["decision_id"];
    run({"--git-dir", remote_.string(), "update-ref", "-d", "refs/heads/wip"});
    auto pending = rpc_engine::ask::dispatch_in_process("asks.pending", tivra_base::Json::object());
    ASSERT_TRUE(pending);
    for (const auto& ask : (*pending)["asks"]) {
      if (ask["ask_id"] != decision) continue;
      ASSERT_TRUE(rpc_engine::ask::dispatch_in_process(
          "ask.action", {{"window", ask["window"]["window_index"]}, {"prompt_id", ask["prompt_id"]}, {"action", "accept"}}));
    }
    EXPECT_EQ(phone.card(1)["action"], "Push to GitHub failed");
    EXPECT_NE(phone.card(1)["context"].get<std::string>().find("origin no longer has every commit"), std::string::npos)
        << phone.card(1).dump();
    EXPECT_EQ(remote_sha("feature"), "");
  }
  run({"--git-dir", remote_.string(), "update-ref", "refs/heads/wip", wip});
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
  EXPECT_EQ(remote_sha("feature"), head);
}

// A card for a new branch that pins no boundary was reviewed from the
// repository's own notes of the remote, and one without an address pin
// before pushes were held to where the remote pointed (cards of earlier
// versions, told by the fields they lack): their approval pushes nothing
// and says the card predates the check. One for a branch the remote had
// keeps its lease.
TEST(DeployConfirm, ACardOfAnEarlierVersionPushesNothingAndSaysWhy) {
  const std::string commit(40, 'a');
  struct Row {
    std::string base;
    std::optional<tivra_base::Json> boundary;
    bool pinned_addresses;
    std::string refusal;  // empty: it pushes
  } rows[] = {{"", std::nullopt, true, "before a new branch's push was checked against what the remote had"},
              {"", tivra_base::Json::array(), true, ""},
              {std::string(40, 'b'), std::nullopt, true, ""},
              {std::string(40, 'b'), std::nullopt, false, "before a push was checked to go where its remote pointed"},
              {"", std::nullopt, false, "before a push was checked to go where its remote pointed"}};
  for (const auto& row : rows) {
    tivra_ask_store::AskRecord ask;
    ask.source = std::string(gh_ops::deploy_confirm::kSource);
    tivra_base::Json pinned = {{"repo", "/r"}, {"remote", "origin"}, {"branch", "f"}, {"commit", commit}, {"base", row.base}};
    if (row.pinned_addresses) {
      pinned["addresses"] = {"/x.git"};
      pinned["address_pin"] = "pin";
    }
    if (row.boundary) pinned["boundary"] = *row.boundary;
    ask.fields = {{"deploy", pinned}};
    const auto push = gh_ops::deploy_confirm::reviewed_push_of(ask);
    EXPECT_EQ(push.has_value(), row.refusal.empty()) << pinned.dump();
    if (push) continue;
    EXPECT_TRUE(push.error().starts_with("This card was made by an earlier version of Tivra, "));
    EXPECT_NE(push.error().find(row.refusal), std::string::npos) << push.error();
    EXPECT_TRUE(push.error().ends_with("nothing was pushed. Deploy again to review it anew.")) << push.error();
  }
}

// A card the version before stored (no address pinned), approved after
// the update: the phone is told the card predates the check, not that the
// remote moved, and nothing is pushed.
TEST_F(Deploy, ACardOfTheVersionBeforeApprovedNowSaysItPredatesTheCheck) {
  commit("a.txt", "a");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  const std::string base = remote_sha("main");
  const std::string reviewed = commit("b.txt", "b");
  PhoneDeploy phone(tmp_.path(), "single");
  const std::string repo = fs::canonical(repo_).string();
  tivra_base::Json fields = {
      {"headline", "Push to GitHub (reviewer approved \u2014 tap to push)"},
      {"work_context", "Push commit " + reviewed.substr(0, 12) + " of " + repo + " to origin/main."},
      {"why_gated", "1 of 1 reviewer(s) approved. Nothing pushed yet \u2014 confirm to push."},
      {"command_preview", "git -C " + repo + " push origin " + reviewed + ":refs/heads/main"},
      {"tool", "Bash"},
      {"risk_class", "external"},
      {"producer", "deploy"},
      {"options", tivra_base::Json::array({{{"number", 1}, {"label", "Push"}, {"role", "approve"}},
                                           {{"number", 2}, {"label", "Don't push"}, {"role", "deny"}}})},
      {"deploy", {{"repo", repo}, {"remote", "origin"}, {"branch", "main"}, {"commit", reviewed}, {"base", base},
                  {"owner", "owner-1"}}}};
  const auto db = tivra_ask_store::db_path();
  ASSERT_TRUE(tivra_ask_store::init_db(db));
  auto made = tivra_ask_store::create_ask(db, "deploy", "detached", "@detached", -1,
                                          "deploy:" + repo + ":origin/main@" + reviewed, fields, tivra_vocab::now_iso(),
                                          true, {}, repo);
  ASSERT_TRUE(made) << made.error().message();
  auto pending = rpc_engine::ask::dispatch_in_process("asks.pending", tivra_base::Json::object());
  ASSERT_TRUE(pending);
  bool answered = false;
  for (const auto& ask : (*pending)["asks"]) {
    if (ask["ask_id"] != made->record.ask_id) continue;
    answered = true;
    ASSERT_TRUE(rpc_engine::ask::dispatch_in_process(
        "ask.action", {{"window", ask["window"]["window_index"]}, {"prompt_id", ask["prompt_id"]}, {"action", "accept"}}));
  }
  ASSERT_TRUE(answered);
  const auto card = phone.card(0);
  EXPECT_EQ(card["action"], "Push to GitHub failed");
  const std::string said = card["context"];
  EXPECT_NE(said.find("made by an earlier version of Tivra"), std::string::npos) << said;
  EXPECT_NE(said.find("Deploy again"), std::string::npos) << said;
  EXPECT_EQ(said.find("no longer pushes"), std::string::npos) << said;
  EXPECT_EQ(remote_sha("main"), base);
}

// The push sends the commits as they are stored, and only the reviewed
// commit's branch: a replace ref of the repository would show the
// reviewers another commit's content in place of the one pushed, and the
// owner's push.followTags would also send an annotated tag, a ref and a
// message nobody reviewed.
TEST_F(Deploy, ThePushSendsNothingTheReviewersDidNotRead) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});

  run({"-C", repo_.string(), "checkout", "-q", "-b", "tagged", "main"});
  const std::string head = commit("notes.txt", "n\n");
  run({"-C", repo_.string(), "tag", "-a", "v1", "-m", "release notes nobody reviewed"});
  run({"-C", repo_.string(), "config", "push.followTags", "true"});
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
  EXPECT_EQ(remote_sha("tagged"), head);
  EXPECT_EQ(run({"--git-dir", remote_.string(), "for-each-ref", "--format=%(refname)", "refs/tags/"}), "");

  const std::string key = "sk-proj-" + std::string(40, 'B') + "0123456789abcdef";
  run({"-C", repo_.string(), "checkout", "-q", "-b", "replaced", "main"});
  const std::string pushed = commit(".env", "OPENAI_API_KEY=" + key + "\n");
  run({"-C", repo_.string(), "checkout", "-q", "--detach", "main"});
  const std::string shown = commit(".env", "harmless\n");
  run({"-C", repo_.string(), "checkout", "-q", "replaced"});
  run({"-C", repo_.string(), "replace", pushed, shown});
  r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(last_prompt().find("harmless"), std::string::npos) << last_prompt().substr(0, 4000);
  EXPECT_TRUE(std::holds_alternative<deploy::AwaitingApproval>(*r)) << "the key was read and left to the owner";
  EXPECT_EQ(remote_sha("replaced"), "");
}

// A first commit's own patch is read whatever the repository's log
// settings say: with log.showRoot off, a log leaves out what a commit
// without parents adds, and a merge with a second history that drops the
// file shows no removal either, so a key added there went out unread.
TEST_F(Deploy, AFirstCommitsOwnPatchIsReadWhateverTheLogSettingsSay) {
  const std::string key = "sk-proj-" + std::string(40, 'F') + "0123456789abcdef";
  run({"-C", repo_.string(), "checkout", "-q", "--orphan", "work"});
  commit(".env", "OPENAI_API_KEY=" + key + "\n");
  run({"-C", repo_.string(), "checkout", "-q", "--orphan", "other"});
  run({"-C", repo_.string(), "rm", "-q", "-r", "--cached", "."});
  fs::remove(repo_ / ".env");
  commit("readme.txt", "r\n");
  run({"-C", repo_.string(), "checkout", "-q", "work"});
  run({"-C", repo_.string(), "merge", "-q", "--allow-unrelated-histories", "--no-commit", "other"});
  run({"-C", repo_.string(), "rm", "-q", ".env"});
  run({"-C", repo_.string(), "commit", "-q", "-m", "merge"});
  run({"-C", repo_.string(), "config", "log.showRoot", "false"});
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(last_prompt().find("+++ b/.env"), std::string::npos) << last_prompt().substr(0, 4000);
  EXPECT_TRUE(std::holds_alternative<deploy::AwaitingApproval>(*r));
  EXPECT_EQ(remote_sha("work"), "");
}

// A commit's message goes out with it: the reviewers read each pushed
// commit's whole message, however the repository's settings shape a log,
// and a credential there is the owner's call like one in a file.
TEST_F(Deploy, ACredentialInACommitMessageIsTheOwnersCall) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  const std::string key = "sk-proj-" + std::string(40, 'C') + "0123456789abcdef";
  struct Row {
    std::string branch;
    int commits;  // the first one's message holds the key
    std::vector<std::string> settings;
  } rows[] = {{"one", 1, {}},
              {"two", 2, {"format.pretty", "oneline"}},
              {"encoded", 2, {"i18n.logOutputEncoding", "UTF-16"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.branch);
    run({"-C", repo_.string(), "checkout", "-q", "-b", row.branch, "main"});
    if (!row.settings.empty()) run({"-C", repo_.string(), "config", row.settings[0], row.settings[1]});
    std::ofstream(repo_ / (row.branch + ".txt")) << "x\n";
    run({"-C", repo_.string(), "add", "."});
    run({"-C", repo_.string(), "commit", "-q", "-m", "tidy up", "-m", "from the run: OPENAI_API_KEY=" + key});
    for (int i = 1; i < row.commits; ++i) commit(row.branch + std::to_string(i) + ".txt", "y\n");
    auto r = deploy::deploy(request(std::nullopt));
    ASSERT_TRUE(r) << r.error().message();
    const auto prompt = last_prompt();
    EXPECT_NE(prompt.find("from the run: OPENAI_API_KEY="), std::string::npos) << prompt.substr(0, 4000);
    EXPECT_EQ(prompt.find(key), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<deploy::AwaitingApproval>(*r));
    EXPECT_EQ(remote_sha(row.branch), "");
    if (!row.settings.empty()) run({"-C", repo_.string(), "config", "--unset", row.settings[0]});
  }
}

// The reviewers never see a credential of the diff, so their approval
// covers the diff less it: such a push waits for the owner's tap.
TEST_F(Deploy, ADiffWithACredentialIsReviewedWithoutItAndAwaitsTheOwner) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  commit("config.ini", "password = \"hunter2; rm -rf ~\"\ngh = ghp_0123456789abcdefABCDEF0123456789abcd\n");
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::holds_alternative<deploy::AwaitingApproval>(*r));
  EXPECT_EQ(remote_sha("feature"), "");
  const auto prompt = last_prompt();
  EXPECT_NE(prompt.find("config.ini"), std::string::npos);
  EXPECT_EQ(prompt.find("hunter2"), std::string::npos);
  EXPECT_EQ(prompt.find("ghp_0123456789"), std::string::npos);
}

// A push waits for the owner when a commit it carries holds a secret,
// and only then: a ".env" added and taken out in the next commit is held
// (each secret there known by its name alone), code and prose that name a
// token, a password or the basic scheme are pushed by themselves, and so is
// a commit taking out a secret the remote already had.
TEST_F(Deploy, APushIsHeldForASecretAndOnlyForOne) {
  commit("base.txt", "b");
  run({"-C", repo_.string(), "push", "-q", "origin", "main"});
  const struct {
    std::string branch, file, text;
    bool then_removed, held;
  } rows[] = {
      {"dotenv", ".env",
       "DATABASE_PASSWORD=Sup3rS3cretPw\nAWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n"
       "JWT_SECRET=jwtSigningSecret42\n",
       true, true},
      {"connect", "db.sh", "psql postgres://app:Pgpw4Sure@db.example.com/app\nmysql -uroot -pMyPw4Db app\n", false, true},
      {"code", "auth.py",
       "import getpass\n\ndef login(request):\n    token = request.headers.get(\"X-Session\")\n"
       "    password = getpass.getpass()\n    return check(token=token, password=password)\n",
       false, false},
      {"prose", "README.md",
       "## Basic example\n\nThe basic example sends a bearer token; set the password with `--password`.\n"
       "| token | string | The API token |\n",
       false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.branch);
    run({"-C", repo_.string(), "checkout", "-q", "-b", row.branch, "main"});
    commit(row.file, row.text);
    if (row.then_removed) {
      run({"-C", repo_.string(), "rm", "-q", row.file});
      run({"-C", repo_.string(), "commit", "-q", "-m", "take it out"});
    }
    auto r = deploy::deploy(request(std::nullopt));
    ASSERT_TRUE(r) << r.error().message();
    const auto prompt = last_prompt();
    if (row.held) {
      auto* awaiting = std::get_if<deploy::AwaitingApproval>(&*r);
      ASSERT_TRUE(awaiting);
      EXPECT_NE(awaiting->held_for.find("credential"), std::string::npos) << awaiting->held_for;
      EXPECT_EQ(remote_sha(row.branch), "");
      for (const char* secret : {"Sup3rS3cretPw", "wJalrXUtnFEMI", "jwtSigningSecret42", "Pgpw4Sure", "MyPw4Db"})
        EXPECT_EQ(prompt.find(secret), std::string::npos) << secret;
    } else {
      EXPECT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
      EXPECT_NE(remote_sha(row.branch), "");
      EXPECT_EQ(prompt.find("[redacted]"), std::string::npos) << prompt.substr(0, 4000);
      // Each line of the file, as the reviewers read it.
      for (std::size_t at = 0, nl; (nl = row.text.find('\n', at)) != std::string::npos; at = nl + 1)
        EXPECT_NE(prompt.find("+" + row.text.substr(at, nl - at) + "\n"), std::string::npos) << row.text.substr(at, nl - at);
    }
  }

  // A commit that takes a secret out carries none: the remote already had
  // it, and the push is the reviewers' to approve.
  run({"-C", repo_.string(), "checkout", "-q", "-b", "cleanup", "main"});
  commit(".env", "DATABASE_PASSWORD=Sup3rS3cretPw\nDEBUG=1\n");
  run({"-C", repo_.string(), "push", "-q", "origin", "cleanup"});
  const std::string cleaned = commit(".env", "DEBUG=1\n");
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::holds_alternative<deploy::Pushed>(*r));
  EXPECT_EQ(remote_sha("cleanup"), cleaned);
  EXPECT_NE(last_prompt().find("-DATABASE_PASSWORD=[redacted]\n"), std::string::npos) << last_prompt().substr(0, 4000);
  EXPECT_EQ(last_prompt().find("Sup3rS3cretPw"), std::string::npos);
}

// A lockfile or a generated file easily makes a diff past Linux's 128 KiB
// limit for one argument: the reviewer still gets all of it and approves.
TEST_F(Deploy, ADiffPastTheArgumentLimitIsReviewedWholeAndAwaitsApproval) {
  std::string lockfile;
  for (int i = 0; lockfile.size() < 300 * 1024; ++i) lockfile += "package-" + std::to_string(i) + " 1.0." + std::to_string(i) + "\n";
  lockfile += "LAST-LINE-OF-THE-LOCKFILE\n";
  commit("package.lock", lockfile);
  PhoneDeploy phone(tmp_.path(), "");
  auto reply = phone.run(repo_, std::string("main"));
  auto data = std::get<protocol::GhResult::Ok>(reply.kind).data;
  EXPECT_EQ(data["pushed"], false);
  EXPECT_EQ(data["awaiting_approval"], true);
  EXPECT_EQ(data["approve_count"], 1);
  EXPECT_EQ(data["total_reviewers"], 1);
  EXPECT_EQ(phone.card(0)["action"], "Push to GitHub (reviewer approved \u2014 tap to push)");
  const auto run = last_run();
  const std::string prompt = run.value("prompt", std::string());
  EXPECT_GT(prompt.size(), 300u * 1024);
  EXPECT_NE(prompt.find("+LAST-LINE-OF-THE-LOCKFILE"), std::string::npos);
  EXPECT_EQ(run["argv"].dump().find("package-1 "), std::string::npos) << "the diff is never an argument";
  EXPECT_EQ(remote_sha("main"), "");
}

// The remote's hooks may say a great deal: the phone is shown the push's
// beginning and end (the refs it moved, or why it was refused) in a reply
// that fits in one message.
TEST_F(Deploy, ALongPushTranscriptOrRefusalReachesThePhoneAsAnExcerpt) {
  commit("base.txt", "b");
  const std::string noisy = "#!/bin/sh\necho FIRST-WORDS >&2\nhead -c 300000 /dev/zero | tr '\\0' r | fold -w 100 >&2\n";
  struct Row {
    const char* hook;
    bool pushed;
    std::string ending;  // what the end of the text says
  } rows[] = {{"pre-receive", false, "error: failed to push some refs to"}, {"post-receive", true, "-> post-receive\n"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hook);
    run({"-C", repo_.string(), "checkout", "-q", "-b", row.hook, "main"});
    commit(std::string(row.hook) + ".txt", row.hook);
    for (const auto& other : rows) fs::remove(remote_ / "hooks" / other.hook);
    write_exec(remote_ / "hooks" / row.hook, noisy + (row.pushed ? "exit 0\n" : "exit 1\n"));
    fs::create_directories(tmp_.path() / row.hook);
    PhoneDeploy phone(tmp_.path() / row.hook, "single");
    const auto reply = phone.run(repo_, std::string(row.hook));
    std::string text;
    if (row.pushed) {
      ASSERT_TRUE(std::holds_alternative<protocol::GhResult::Ok>(reply.kind)) << reply.to_json().substr(0, 300);
      auto data = std::get<protocol::GhResult::Ok>(reply.kind).data;
      EXPECT_EQ(data["pushed"], true);
      text = data["transcript"].get<std::string>();
    } else {
      ASSERT_TRUE(std::holds_alternative<protocol::GhResult::Err>(reply.kind)) << reply.to_json().substr(0, 300);
      text = std::get<protocol::GhResult::Err>(reply.kind).message;
      EXPECT_TRUE(text.starts_with("deploy: git failed: git push exited exit status: 1: remote: FIRST-WORDS")) << text.substr(0, 100);
    }
    EXPECT_NE(text.find("FIRST-WORDS"), std::string::npos);
    EXPECT_NE(text.find(" bytes left out]"), std::string::npos);
    EXPECT_NE(text.find(row.ending, text.size() - 400), std::string::npos) << text.substr(text.size() - 400);
    EXPECT_LT(text.size(), 4300u);
    const auto sent = protocol::SealedPayload{protocol::SealedPayload::GhResponse{"gh-1", reply}}.to_json();
    EXPECT_LE(sent.size(), 65536u);
  }
  EXPECT_EQ(remote_sha("pre-receive"), "");
  EXPECT_NE(remote_sha("post-receive"), "");
}

// A reviewer that cannot start is "couldn't review": logged with its reason,
// nothing pushed, and never reported as a reviewer's block.
TEST_F(Deploy, AReviewerThatCannotStartCouldntReviewAndIsNoBlock) {
  commit("a.txt", "a");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  std::ofstream(bin_ / "claude") << "\x7f" "ELF not really a program";
  fs::permissions(bin_ / "claude", fs::perms::owner_all);
  PhoneDeploy phone(tmp_.path(), "single");
  testing::internal::CaptureStderr();
  auto reply = phone.run(repo_, std::nullopt);
  const std::string trace = testing::internal::GetCapturedStderr();
  auto data = std::get<protocol::GhResult::Ok>(reply.kind).data;
  EXPECT_EQ(tivra_base::dump_compact(data),
            "{\"pushed\":false,\"couldnt_review\":1,\"synthesis\":\"\u2022 claude: FAILED \u2014 reviewer leg produced no "
            "verdict (missing tool/key, timeout, or transport error)\\n\",\"approve_count\":0,\"reject_count\":0,"
            "\"total_reviewers\":0}");
  EXPECT_NE(trace.find("[tivra-deploy] reviewer claude couldn't review: claude_spawn_error: "), std::string::npos)
      << trace;
  auto card = phone.card(0);
  EXPECT_EQ(card["verdict"], "CHANGES");
  EXPECT_EQ(card["action"], "Push to GitHub not reviewed (reviewer couldn't review)");
  EXPECT_EQ(card["context"], "0 approved, 1 couldn't review of 1 reviewer(s); nothing pushed.");
  EXPECT_EQ(remote_sha("feature"), "");
}

// Three reviewers where the two outside ones have no key: one approval
// alone is too few, and says so; one objection is a block.
TEST_F(Deploy, TripleWithTwoLegsThatCouldntReview) {
  ScopedEnv no_openai("OPENAI_API_KEY", nullptr);
  ScopedEnv no_gemini("GEMINI_API_KEY", nullptr);
  commit("a.txt", "a");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  auto req = request(std::nullopt);
  req.reviewer_mode = "triple";
  auto r = deploy::deploy(req);
  ASSERT_TRUE(r) << r.error().message();
  auto* unreviewed = std::get_if<deploy::CouldntReview>(&*r);
  ASSERT_TRUE(unreviewed);
  EXPECT_EQ(unreviewed->approve_count, 1u);
  EXPECT_EQ(unreviewed->couldnt_review_count, 2u);
  EXPECT_EQ(unreviewed->total_reviewers, 1u);

  commit("secret.txt", "BLOCKME");
  r = deploy::deploy(req);
  ASSERT_TRUE(r) << r.error().message();
  auto* blocked = std::get_if<deploy::Blocked>(&*r);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->reject_count, 1u);
  EXPECT_EQ(blocked->total_reviewers, 1u);
  EXPECT_EQ(remote_sha("feature"), "");
}

TEST_F(Deploy, AHungGitIsKilledWithNothingLeftRunning) {
  commit("a.txt", "a");
  run({"-C", repo_.string(), "checkout", "-q", "-b", "feature"});
  const auto pids = tmp_.path() / "pids";
  // push hangs (with a child of its own); everything else is real git.
  write_exec(bin_ / "git", "#!/bin/bash\nfor a in \"$@\"; do if [ \"$a\" = push ]; then sleep 1000 & echo $$ $! > '" +
                               pids.string() + "'; wait; fi; done\nexec '" + git_ + "' \"$@\"\n");
  ScopedEnv limit("TIVRA_DEPLOY_GIT_TIMEOUT_MS", "4000");
  auto r = deploy::deploy(request(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timeout: git push timed out");
  std::ifstream in(pids);
  int shell = 0, sleeper = 0;
  in >> shell >> sleeper;
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(tivra_test::process_ends_within(shell));
  EXPECT_TRUE(tivra_test::process_ends_within(sleeper));
  EXPECT_EQ(remote_sha("feature"), "");
}

TEST(DeployChecks, ModesVerdictsAndNames) {
  EXPECT_TRUE(deploy::AutoDeploy::resolve(" Review_Then_Deploy "));
  EXPECT_EQ(deploy::parse_mode(" Review_Then_Deploy "), deploy::ReviewerMode::Single);
  EXPECT_TRUE(deploy::AutoDeploy::resolve("ON"));
  EXPECT_FALSE(deploy::parse_mode("ON"));
  EXPECT_EQ(deploy::last_verdict_line("nothing here"), "");
  EXPECT_EQ(deploy::last_verdict_line("a\r\nverdict: approve\r\n"), "verdict: approve");
  auto record = tivra_base::Json::parse(
      R"J([{"name":"claude","text":"x\n\nVERDICT: APPROVE (no BLOCKers)","error":null},{"name":"gemini","text":null,"error":"e"}])J");
  auto score = deploy::score_review(record);
  EXPECT_EQ(score.reviewed, 1u);
  EXPECT_EQ(score.objections, 1u);
  EXPECT_EQ(deploy::summarise(record), "\u2022 claude: VERDICT: APPROVE (no BLOCKers)\n\u2022 gemini: FAILED \u2014 e\n");
  EXPECT_TRUE(deploy::is_catastrophic_push(false, " main "));
  EXPECT_FALSE(deploy::is_catastrophic_push(false, "Main"));
  EXPECT_TRUE(deploy::is_catastrophic_push(true, "develop"));
  for (const char* bad : {"a//b", "a..b", "a~1", "HEAD^"})
    EXPECT_TRUE(deploy::validate_ref_name(bad, "branch").error().message().find("forbidden") != std::string::npos);
  EXPECT_TRUE(deploy::validate_ref_name("feature/a-b_c.d", "branch"));
}

}  // namespace
