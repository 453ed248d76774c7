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
  // A minute after the answers these tests give (2026-01-01T00:00:0x).
  static constexpr double kSoonAfter = 1767225660.0;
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
  EXPECT_EQ(claim_approval(db_, "g", kSoonAfter).value(), ClaimOutcome::approved(older));
  // The denial is never consumed and keeps being reported.
  EXPECT_EQ(claim_approval(db_, "g", kSoonAfter).value(), ClaimOutcome::denied(newer));
  EXPECT_EQ(claim_approval(db_, "g", kSoonAfter).value(), ClaimOutcome::denied(newer));
}

TEST_F(ClaimTest, OlderApprovalIsConsumedWhileANewerAskIsPending) {
  auto older = answered("@1", "g", 1, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:05+00:00");
  create("@1", "g", true, yes_no_fields(), "2026-01-01T00:00:09+00:00");
  EXPECT_EQ(claim_approval(db_, "g", kSoonAfter).value(), ClaimOutcome::approved(older));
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
    EXPECT_EQ(claim_approval(db_, gate, kSoonAfter).value(), ClaimOutcome::none()) << c.name;
    EXPECT_FALSE(get_ask(db_, id).value()->consumed_ts) << c.name;
  }
}

TEST_F(ClaimTest, ApproveAlwaysRoleCountsAsConsent) {
  Json fields = Json::parse(R"({"options":[{"number":4,"label":"Yes, and don't ask again","role":"approve_always"}]})");
  auto id = answered("@1", "g", 4, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:01+00:00", true, fields);
  EXPECT_EQ(claim_approval(db_, "g", kSoonAfter).value(), ClaimOutcome::approved(id));
}

// Two tabs run the same command, each in its own project: a claim that
// names its window, server and folder sees only the asks posted from there.
TEST_F(ClaimTest, AScopedClaimTakesAndReportsOnlyItsOwnPlacesAsks) {
  struct Place {
    const char* window;
    const char* server;
    const char* folder;
  };
  const Place tab1{"@1", "100.1767225000", "/code/app"};
  auto post = [&](const std::string& gate, const Place& at, std::optional<std::int64_t> answer) {
    auto made = create_ask(db_, "hook", "main", at.window, 1, gate, yes_no_fields(), "2026-01-01T00:00:00+00:00",
                           true, at.server, at.folder);
    EXPECT_TRUE(made) << made.error().message();
    if (answer) {
      EXPECT_TRUE(mark_answered(db_, made->record.ask_id, *answer, "vek", "2026-01-01T00:00:30+00:00").value());
    }
    return made->record.ask_id;
  };
  auto scope_of = [](const Place& at) { return ClaimScope{at.window, at.server, at.folder}; };
  struct Case {
    const char* name;
    Place claimant;
    bool scoped;
    Kind expected;
  };
  const Case cases[] = {
      {"the tab that asked", tab1, true, Kind::Approved},
      {"another window, same folder", {"@2", "100.1767225000", "/code/app"}, true, Kind::None},
      {"same window id, another folder", {"@1", "100.1767225000", "/code/lib"}, true, Kind::None},
      {"same window id under another tmux server", {"@1", "200.1767225500", "/code/app"}, true, Kind::None},
      {"the gate key alone", {}, false, Kind::Approved},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string gate = "place-" + std::to_string(n++);
    const std::string id = post(gate, tab1, 1);
    auto got = claim_approval(db_, gate, kSoonAfter,
                              c.scoped ? std::optional<ClaimScope>(scope_of(c.claimant)) : std::nullopt);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->kind, c.expected) << c.name;
    EXPECT_EQ(get_ask(db_, id).value()->consumed_ts.has_value(), c.expected == Kind::Approved) << c.name;
  }

  // Tab 2 has its own card pending and tab 1's is approved: tab 2 hears of
  // its own card only, and tab 1's re-run still finds its approval; tab 1's
  // denial is never reported to tab 2.
  const Place tab2{"@2", "100.1767225000", "/code/site"};
  const std::string approved = post("both", tab1, 1);
  const std::string waiting = post("both", tab2, std::nullopt);
  EXPECT_EQ(claim_approval(db_, "both", kSoonAfter, scope_of(tab2)).value(), ClaimOutcome::pending(waiting));
  EXPECT_EQ(claim_approval(db_, "both", kSoonAfter, scope_of(tab1)).value(), ClaimOutcome::approved(approved));
  const std::string denied = post("denied", tab1, 2);
  EXPECT_EQ(claim_approval(db_, "denied", kSoonAfter, scope_of(tab2)).value(), ClaimOutcome::none());
  EXPECT_EQ(claim_approval(db_, "denied", kSoonAfter, scope_of(tab1)).value(), ClaimOutcome::denied(denied));

  // A claim whose window could not be told hears of the folder's card
  // still waiting and of its No, from any window, and takes no approval.
  const auto untold_in = [](const char* folder) { return ClaimScope{{}, {}, folder, true}; };
  EXPECT_EQ(claim_approval(db_, "both", kSoonAfter, untold_in("/code/site")).value(), ClaimOutcome::pending(waiting));
  EXPECT_EQ(claim_approval(db_, "denied", kSoonAfter, untold_in("/code/app")).value(), ClaimOutcome::denied(denied));
  EXPECT_EQ(claim_approval(db_, "denied", kSoonAfter, untold_in("/code/site")).value(), ClaimOutcome::none());
  const std::string unclaimed = post("untold", tab1, 1);
  EXPECT_EQ(claim_approval(db_, "untold", kSoonAfter, untold_in("/code/app")).value(), ClaimOutcome::none());
  EXPECT_FALSE(get_ask(db_, unclaimed).value()->consumed_ts.has_value());

  // A row posted before asks named their folder is taken only by the gate key alone.
  const std::string older = answered("@1", "older", 1, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:30+00:00");
  EXPECT_EQ(claim_approval(db_, "older", kSoonAfter, scope_of(tab1)).value(), ClaimOutcome::none());
  EXPECT_EQ(claim_approval(db_, "older", kSoonAfter).value(), ClaimOutcome::approved(older));
}

// An approval is claimable for a bounded time after the tap, by any claim;
// past it, it is never consumed and is reported as none.
TEST_F(ClaimTest, AnApprovalExpiresABoundedTimeAfterTheTap) {
  const double tapped = 1767225630.0;  // 2026-01-01T00:00:30+00:00
  struct Case {
    const char* name;
    const char* answered_ts;
    double now;
    bool scoped;
    Kind expected;
  };
  const Case cases[] = {
      {"moments later", "2026-01-01T00:00:30+00:00", tapped + 5, false, Kind::Approved},
      {"at the bound", "2026-01-01T00:00:30+00:00", tapped + kApprovalClaimSeconds, true, Kind::Approved},
      {"past the bound", "2026-01-01T00:00:30+00:00", tapped + kApprovalClaimSeconds + 1, false, Kind::None},
      {"past the bound, scoped", "2026-01-01T00:00:30+00:00", tapped + kApprovalClaimSeconds + 1, true, Kind::None},
      {"days later", "2026-01-01T00:00:30+00:00", tapped + 3 * 86400, false, Kind::None},
      {"answer time unreadable", "soon", tapped, false, Kind::None},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string gate = "aged-" + std::to_string(n++);
    auto made = create_ask(db_, "hook", "main", "@1", 1, gate, yes_no_fields(), "2026-01-01T00:00:00+00:00", true,
                           "", "/code/app");
    ASSERT_TRUE(made);
    ASSERT_TRUE(mark_answered(db_, made->record.ask_id, 1, "vek", c.answered_ts).value());
    auto got = claim_approval(db_, gate, c.now,
                              c.scoped ? std::optional<ClaimScope>(ClaimScope{"@1", "", "/code/app"}) : std::nullopt);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->kind, c.expected) << c.name;
    EXPECT_EQ(get_ask(db_, made->record.ask_id).value()->consumed_ts.has_value(), c.expected == Kind::Approved)
        << c.name;
  }
  // A No stands for the same bound; past it the call is nobody's to claim,
  // and the reply says the owner declined it before.
  const struct {
    double now;
    ClaimOutcome::Kind kind;
    bool declined_earlier;
  } denials[] = {{tapped + 5, Kind::Denied, false},
                 {tapped + kApprovalClaimSeconds, Kind::Denied, false},
                 {tapped + kApprovalClaimSeconds + 1, Kind::None, true},
                 {tapped + 3 * 86400, Kind::None, true}};
  const std::string no = answered("@1", "declined", 2, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:30+00:00");
  for (const auto& d : denials) {
    auto got = claim_approval(db_, "declined", d.now);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, d.kind) << d.now - tapped;
    EXPECT_EQ(got->declined_earlier, d.declined_earlier) << d.now - tapped;
    EXPECT_EQ(got->ask_id, no);
    EXPECT_EQ(got->verdict(), d.kind == Kind::Denied ? "denied" : "none");
  }
  // A card put aside with Discuss is no yes either: only the owner answers
  // the same call again.
  auto discussed = create_ask(db_, "hook", "main", "@1", 1, "discussed", yes_no_fields(),
                              "2026-01-01T00:00:00+00:00", true, "", "/code/app");
  ASSERT_TRUE(discussed);
  ASSERT_TRUE(mark_resolved_no_answer(db_, discussed->record.ask_id).value());
  EXPECT_EQ(claim_approval(db_, "discussed", tapped + 5, ClaimScope{"@1", "", "/code/app"}).value(),
            ClaimOutcome::none_after_denial(discussed->record.ask_id));
  // A fresh approval is still taken past an expired one of the same action.
  auto stale = answered("@1", "again", 1, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:01+00:00");
  auto fresh = answered("@1", "again", 1, "2026-01-01T00:00:02+00:00", "2026-01-01T00:20:00+00:00");
  EXPECT_EQ(claim_approval(db_, "again", tapped + 20 * 60).value(), ClaimOutcome::approved(fresh));
  EXPECT_EQ(claim_approval(db_, "again", tapped + 20 * 60).value(), ClaimOutcome::none());
  EXPECT_FALSE(get_ask(db_, stale).value()->consumed_ts);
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
    auto r = claim_approval(db_, "race", kSoonAfter);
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
          auto r = claim_approval(db_, gate, kSoonAfter);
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
        auto r = claim_approval(db_, gate, kSoonAfter);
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
