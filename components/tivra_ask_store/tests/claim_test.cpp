#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tivra_ask_store/connections.hpp"

#include "test_support.hpp"

namespace ask_store_test {
namespace {

using namespace tivra_ask_store;
using Kind = ClaimOutcome::Kind;

class ClaimTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(init_db(db_));
  }
  // A blocking ask for `gate`, answered with `option` at `answered_ts`.
  std::string answered(const std::string& window, const std::string& gate, std::int64_t option,
                       const std::string& created_ts, const std::string& answered_ts, bool blocking = true,
                       Json fields = yes_no_fields()) {
    auto rec = create(window, gate, blocking, std::move(fields), created_ts);
    EXPECT_EQ(mark_answered(db_, rec.ask_id, option, "vek", answered_ts).value(), true);
    return rec.ask_id;
  }
};

TEST_F(ClaimTest, AnsweredApprovalIsClaimedExactlyOnce) {
  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::none());
  auto pending = create("@1", "g");
  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::pending(pending.ask_id));
  ASSERT_TRUE(mark_answered(db_, pending.ask_id, 1, "vek").value());

  auto first = claim_approval(db_, "g", 1767225600.25);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, ClaimOutcome::approved(pending.ask_id));
  EXPECT_EQ(first->verdict(), "approved");
  auto consumed = get_ask(db_, pending.ask_id).value().value();
  EXPECT_DOUBLE_EQ(consumed.consumed_ts.value(), 1767225600.25);
  EXPECT_EQ(consumed.resolved_ts, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(consumed.state, "answered");

  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::none());
}

TEST_F(ClaimTest, OlderApprovalIsConsumedPastANewerDenial) {
  auto older = answered("@1", "g", 1, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:05+00:00");
  auto newer = answered("@1", "g", 2, "2026-01-01T00:00:01+00:00", "2026-01-01T00:00:06+00:00");
  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::approved(older));
  // The denial is never consumed and keeps being reported.
  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::denied(newer));
  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::denied(newer));
}

TEST_F(ClaimTest, OlderApprovalIsConsumedWhileANewerAskIsPending) {
  auto older = answered("@1", "g", 1, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:05+00:00");
  create("@1", "g", true, yes_no_fields(), "2026-01-01T00:00:09+00:00");
  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::approved(older));
}

TEST_F(ClaimTest, AnswersThatAreNotApprovalsAreNeverConsumed) {
  struct Case {
    const char* name;
    bool blocking;
    std::int64_t option;
    const char* fields;
  };
  const Case cases[] = {
      {"non-blocking approval", false, 1, R"({"options":[{"number":1,"label":"Yes","role":"approve"}]})"},
      {"chosen number missing", true, 3, R"({"options":[{"number":1,"label":"Yes","role":"approve"}]})"},
      {"role not a text", true, 1, R"({"options":[{"number":1,"label":"Yes","role":7}]})"},
      {"number written as float", true, 1, R"({"options":[{"number":1.0,"label":"Yes","role":"approve"}]})"},
      {"custom role", true, 1, R"({"options":[{"number":1,"label":"Later","role":"custom"}]})"},
      {"no options", true, 1, R"({"headline":"x"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string gate = "gate-" + std::to_string(n++);
    auto id = answered("@1", gate, c.option, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:01+00:00", c.blocking,
                       Json::parse(c.fields));
    EXPECT_EQ(claim_approval(db_, gate).value(), ClaimOutcome::none()) << c.name;
    EXPECT_FALSE(get_ask(db_, id).value()->consumed_ts) << c.name;
  }
}

TEST_F(ClaimTest, ApproveAlwaysRoleCountsAsConsent) {
  Json fields = Json::parse(R"({"options":[{"number":4,"label":"Yes, and don't ask again","role":"approve_always"}]})");
  auto id = answered("@1", "g", 4, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:01+00:00", true, fields);
  EXPECT_EQ(claim_approval(db_, "g").value(), ClaimOutcome::approved(id));
}

// Forks `procs` helper processes that start `work` at the same moment; each
// reports one character. Returns the characters in arrival order.
template <typename Work>
std::string race_in_processes(int procs, Work work) {
  int go[2], results[2];
  if (::pipe(go) != 0 || ::pipe(results) != 0) return "pipe failed";
  std::vector<pid_t> pids;
  for (int i = 0; i < procs; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(go[1]);
      ::close(results[0]);
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(3);
      char verdict = work();
      ::_exit(::write(results[1], &verdict, 1) == 1 ? 0 : 4);
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(results[1]);
  std::string start(pids.size(), 'x');  // one byte releases each helper
  if (::write(go[1], start.data(), start.size()) < 0) start.clear();
  ::close(go[1]);
  std::string verdicts;
  char buf[16];
  ssize_t n;
  while ((n = ::read(results[0], buf, sizeof buf)) > 0) verdicts.append(buf, static_cast<std::size_t>(n));
  ::close(results[0]);
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return verdicts;
}

TEST_F(ClaimTest, TwoProcessesClaimingOneApprovalOneWins) {
  auto id = answered("@1", "race", 1, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:01+00:00");
  constexpr int kProcs = 4;
  std::string verdicts = race_in_processes(kProcs, [&] {
    auto r = claim_approval(db_, "race");
    return !r ? 'E' : r->kind == Kind::Approved ? 'A' : r->kind == Kind::None ? 'N' : '?';
  });
  ASSERT_EQ(verdicts.size(), static_cast<std::size_t>(kProcs)) << verdicts;
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'A'), 1) << verdicts;
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'N'), kProcs - 1) << verdicts;
  EXPECT_TRUE(get_ask(db_, id).value()->consumed_ts);
}

TEST_F(ClaimTest, ProcessesCreatingTheSameAskMakeOneRow) {
  constexpr int kProcs = 4;
  std::string verdicts = race_in_processes(kProcs, [&] {
    auto r = create_ask(db_, "hook", "s", "@5", 5, "same", Json::object(), std::nullopt, true);
    return !r ? 'E' : r->created ? 'C' : 'R';
  });
  ASSERT_EQ(verdicts.size(), static_cast<std::size_t>(kProcs)) << verdicts;
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'C'), 1) << verdicts;
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'R'), kProcs - 1) << verdicts;
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks"), 1);
}

// The card server keeps one connection per thread: claims from its threads
// and from other processes still consume an approval exactly once.
TEST_F(ClaimTest, KeptConnectionsClaimExactlyOnceAcrossThreadsAndProcesses) {
  auto keep = KeepOpen::for_path(db_);
  ASSERT_TRUE(keep) << keep.error().message();
  for (int round = 0; round < 3; ++round) {
    const std::string gate = "kept-" + std::to_string(round);
    auto id = answered("@1", gate, 1, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:01+00:00");
    ASSERT_EQ(claim_approval(db_, "warm-up").value(), ClaimOutcome::none());  // this thread's kept connection
    constexpr int kProcs = 3, kThreads = 4;
    std::string verdicts = race_in_processes(kProcs, [&] {
      std::atomic<int> approved{0}, failed{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
          auto r = claim_approval(db_, gate);
          if (!r) ++failed;
          else if (r->kind == Kind::Approved) ++approved;
        });
      for (auto& t : threads) t.join();
      return failed ? 'E' : static_cast<char>('0' + approved.load());
    });
    // This process's threads, on their kept connections, find it gone.
    std::vector<std::thread> threads;
    std::atomic<int> late{0};
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        auto r = claim_approval(db_, gate);
        if (r && r->kind == Kind::Approved) ++late;
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(verdicts.size(), static_cast<std::size_t>(kProcs)) << verdicts;
    int total = late.load();
    for (char c : verdicts) {
      ASSERT_NE(c, 'E') << verdicts;
      total += c - '0';
    }
    EXPECT_EQ(total, 1) << verdicts;
    EXPECT_TRUE(get_ask(db_, id).value()->consumed_ts);
  }
}

TEST_F(ClaimTest, KeptConnectionFollowsAStoreFileCreatedAnew) {
  auto keep = KeepOpen::for_path(db_);
  ASSERT_TRUE(keep);
  auto old = create("@1", "g");
  ASSERT_TRUE(get_ask(db_, old.ask_id).value());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(db_.string() + suffix));
  ASSERT_TRUE(init_db(db_));
  EXPECT_FALSE(get_ask(db_, old.ask_id).value()) << "the new file, not the removed one";
  auto fresh = create("@1", "g");
  EXPECT_NE(fresh.ask_id, old.ask_id);
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks"), 1);
}

TEST_F(ClaimTest, ListsOrderNewestFirstAndFilter) {
  const std::string ts = "2026-01-01T00:00:00+00:00";
  auto a = create("@1", "g1", true, yes_no_fields(), ts);
  auto b = create("@1", "g2", false, yes_no_fields(), ts);  // same second: the later insert first
  auto c = create("@2", "g3", true, yes_no_fields(), "2025-12-31T00:00:00+00:00");
  raw_exec("UPDATE asks SET window_index = 5 WHERE ask_id = '" + c.ask_id + "'");

  auto pending = list_pending(db_, 100).value();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].ask_id, b.ask_id);
  EXPECT_EQ(pending[1].ask_id, a.ask_id);
  EXPECT_EQ(pending[2].ask_id, c.ask_id);
  EXPECT_EQ(list_pending(db_, 100, 5).value().size(), 1u);
  EXPECT_TRUE(list_pending(db_, 100, 42).value().empty());
  EXPECT_TRUE(list_pending(db_, 0).value().empty());
  EXPECT_EQ(find_pending_blocking(db_, 50).value().size(), 2u);
  EXPECT_EQ(find_pending_for_window(db_, "@1").value()->ask_id, b.ask_id);
  EXPECT_FALSE(find_pending_for_window(db_, "@9").value());

  // Consumption rewrites the resolution time, which orders the resolved list.
  ASSERT_TRUE(mark_answered(db_, a.ask_id, 1, "vek", "2026-01-01T00:00:10+00:00").value());
  ASSERT_TRUE(mark_answered(db_, c.ask_id, 1, "vek", "2026-01-01T00:00:20+00:00").value());
  EXPECT_EQ(list_resolved(db_, 10).value().front().ask_id, c.ask_id);
  ASSERT_EQ(claim_approval(db_, "g1", 1767225630.0).value(), ClaimOutcome::approved(a.ask_id));
  EXPECT_EQ(list_resolved(db_, 10).value().front().ask_id, a.ask_id);
  EXPECT_EQ(find_answered_blocking(db_, 50).value().size(), 2u);  // consumed ones included
  EXPECT_EQ(read_for_feed(db_, 10).value().size(), 3u);
}

TEST_F(ClaimTest, HealthProbeIsCachedAndNeverCreatesTheFolder) {
  const char* old = std::getenv("TIVRA_KELN_ASK_DB");
  std::string saved = old ? old : "";
  fs::path missing_dir_db = dir_ / "nope" / "asks.sqlite3";
  ::setenv("TIVRA_KELN_ASK_DB", missing_dir_db.c_str(), 1);
  { std::lock_guard l(HEALTH_PROBE_CACHE.mutex); HEALTH_PROBE_CACHE.last.reset(); }
  EXPECT_FALSE(is_healthy());
  EXPECT_FALSE(fs::exists(dir_ / "nope"));
  fs::create_directory(dir_ / "nope");
  EXPECT_FALSE(is_healthy());  // cached for 5 s
  EXPECT_TRUE(probe_health(missing_dir_db));  // the folder exists now: an empty store is created
  { std::lock_guard l(HEALTH_PROBE_CACHE.mutex); HEALTH_PROBE_CACHE.last->started -= std::chrono::seconds(5); }
  EXPECT_TRUE(is_healthy());
  if (old) ::setenv("TIVRA_KELN_ASK_DB", saved.c_str(), 1);
  else ::unsetenv("TIVRA_KELN_ASK_DB");
}

}  // namespace
}  // namespace ask_store_test
