#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "fake_push/fake_push_server.hpp"
#include "kill_switch_watcher/watcher.hpp"
#include "push_approval/send.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_test/temp_dir.hpp"

extern char** environ;

namespace kill_switch_watcher {
namespace {

namespace fs = std::filesystem;
using push_approval::PushError;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr std::uint64_t kOwner = 501;

// A scripted computer: the mode, the `ps` listing and memory pressure of
// each tick (read through the real signal collection), the clock and the
// pushes the watcher makes.
struct Rig {
  tivra_test::TempDir dir{"ksw"};
  std::string mode = "auto";
  std::expected<std::string, std::string> ps = std::string();
  std::optional<bool> critical = false;
  std::uint64_t now = 1'700'000'000;
  std::vector<push_approval::ApprovalCard> cards;
  std::vector<push_approval::ClearCard> clears;
  std::optional<PushError> card_error;
  WatcherState state;
  Env env;

  Rig() {
    env.read_mode = [this] { return mode; };
    env.collect = [this] {
      return collect_signals([this] { return ps; }, [this] { return critical; }, 64ull << 30, kOwner);
    };
    env.now_unix = [this] { return now; };
    env.target = [] { return PushTarget{"owner-1", std::string("ROUTE==")}; };
    env.send_card = [this](const push_approval::ApprovalCard& c) -> std::expected<void, PushError> {
      cards.push_back(c);
      if (card_error) return std::unexpected(*card_error);
      return {};
    };
    env.send_clear = [this](const push_approval::ClearCard& c) -> std::expected<void, PushError> {
      clears.push_back(c);
      return {};
    };
    env.marker = dir.path() / ".claude" / "tivra_kill_switch_auto_trip";
  }
  bool marker() const { return fs::exists(env.marker); }
  // `count` claude processes of 100 MiB each, beside an unrelated one and
  // nine of another user's.
  void run(std::uint64_t count, int ticks = 1, bool pressure_critical = false) {
    std::string listing = "    0     1  5120 init /sbin/init\n";
    for (std::uint64_t i = 0; i < count; ++i)
      listing += "  501  " + std::to_string(100 + i) + " 102400 claude claude --print\n";
    for (int i = 0; i < 9; ++i) listing += "  502  " + std::to_string(200 + i) + " 102400 claude claude --print\n";
    ps = listing;
    critical = pressure_critical;
    for (int i = 0; i < ticks; ++i) tick(state, env);
  }
  // Neither the process list nor the pressure can be read.
  void blind(int ticks = 1) {
    ps = std::unexpected(std::string("ps exited exit status: 1"));
    critical = std::nullopt;
    for (int i = 0; i < ticks; ++i) tick(state, env);
  }
  std::string logged_run(std::uint64_t count, int ticks) {
    ::testing::internal::CaptureStderr();
    run(count, ticks);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(KillSwitchWatcher, ParsesPsListingAndCountsOnlyTheOwnersProcesses) {
  const std::string ps =
      "  0   1   100 init /sbin/init\n"
      "501  20  2048 claude claude --resume\r\n"
      "501  21  +1024 /usr/local/bin/claude /usr/local/bin/claude -p\n"
      "501  22  4096 node /home/u/.local/bin/claude chat\n"
      "501  23  4096 claudette claudette\n"
      "501  24  4096 node /opt/claude-code/cli.js\n"
      "501  25  nope claude claude\n"
      "501  26  4096\n"
      "\n"
      "502  30  8192 claude claude\n"
      "  0  31  8192 /usr/bin/claude claude\n"
      " -2  32  8192 claude claude\n"
      "xyz  33  8192 claude claude\n"
      "501  27  18014398509481984 claude claude\n";
  const auto got = count_claude_processes(ps, kOwner);
  EXPECT_EQ(got.count, 4u);
  EXPECT_EQ(got.rss_bytes, std::numeric_limits<std::uint64_t>::max());
  const std::string before_huge = ps.substr(0, ps.find("501  27"));
  EXPECT_EQ(count_claude_processes(before_huge, kOwner).rss_bytes, (2048u + 1024u + 4096u) * 1024u);
  // Each other account sees its own.
  EXPECT_EQ(count_claude_processes(ps, 502).count, 1u);
  EXPECT_EQ(count_claude_processes(ps, 0).rss_bytes, 8192u * 1024u);
}

TEST(KillSwitchWatcher, CollectSignalsWhenPsOrPressureFail) {
  auto ok_ps = []() -> std::expected<std::string, std::string> { return std::string("501 1 10 claude claude\n"); };
  auto bad_ps = []() -> std::expected<std::string, std::string> { return std::unexpected(std::string("ps exited 1")); };
  auto critical = []() -> std::optional<bool> { return true; };
  auto unreadable = []() -> std::optional<bool> { return std::nullopt; };

  auto r = collect_signals(ok_ps, unreadable, 1000, kOwner);
  EXPECT_EQ(r.signals, (TickSignals{1, 10240, 1000, false}));
  EXPECT_FALSE(r.ps_failed);
  EXPECT_TRUE(r.kern_unavailable);

  r = collect_signals(bad_ps, critical, 1000, kOwner);
  EXPECT_EQ(r.signals, (TickSignals{0, 0, 1000, true}));
  EXPECT_TRUE(r.ps_failed);

  r = collect_signals(bad_ps, unreadable, 1000, kOwner);
  EXPECT_FALSE(r.signals);
  EXPECT_TRUE(r.ps_failed && r.kern_unavailable);
}

TEST(KillSwitchWatcher, EvaluateTable) {
  struct Step {
    TickSignals s;
    TickVerdict want;
  };
  const TickSignals nine{9, 0, 0, false}, eight{8, 0, 0, false}, crit{0, 0, 0, true},
      heavy{1, 600, 1000, false}, heavy_unknown_ram{1, 600, 0, false};
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"nine trips on the third", {{nine, TickVerdict::None}, {nine, TickVerdict::None}, {nine, TickVerdict::Tripped}}},
      {"eight never", {{eight, TickVerdict::None}, {eight, TickVerdict::None}, {eight, TickVerdict::None}}},
      {"critical trips on the second", {{crit, TickVerdict::None}, {crit, TickVerdict::Tripped}}},
      {"memory over half trips", {{heavy, TickVerdict::None}, {heavy, TickVerdict::None}, {heavy, TickVerdict::Tripped}}},
      {"unknown ram", {{heavy_unknown_ram, TickVerdict::None}, {heavy_unknown_ram, TickVerdict::None},
                       {heavy_unknown_ram, TickVerdict::None}}},
      {"healthy resets soft", {{nine, TickVerdict::None}, {nine, TickVerdict::None}, {eight, TickVerdict::None},
                               {nine, TickVerdict::None}, {nine, TickVerdict::None}}},
  };
  for (const auto& [name, steps] : cases) {
    AutoState a;
    for (std::size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(evaluate(a, steps[i].s), steps[i].want) << name << " step " << i;
  }
}

TEST(KillSwitchWatcher, AutoTripsWritesMarkerAndClearsAfterSixHealthy) {
  Rig rig;
  rig.run(9, 2);
  EXPECT_FALSE(rig.marker());
  rig.run(9);
  ASSERT_TRUE(rig.marker());
  EXPECT_EQ(read_all(rig.env.marker), std::string(kMarkerContent));
  EXPECT_EQ(kMarkerContent.size(), 102u);
  EXPECT_FALSE(fs::exists(rig.env.marker.string() + ".tmp"));

  rig.run(1, 5);
  EXPECT_TRUE(rig.marker());
  rig.run(9);  // a soft tick starts the healthy count again
  rig.run(1, 5);
  EXPECT_TRUE(rig.marker());
  rig.run(1);
  EXPECT_FALSE(rig.marker());
  EXPECT_FALSE(rig.state.autos.tripped);

  // Deleted by hand while tripped: written again.
  rig.run(0, 0, true);
  rig.run(0, 2, true);
  ASSERT_TRUE(rig.marker());
  fs::remove(rig.env.marker);
  rig.run(0, 1, true);
  EXPECT_TRUE(rig.marker());
  EXPECT_TRUE(rig.cards.empty());
}

TEST(KillSwitchWatcher, WhileTrippedTheBlockHoldsLineComesEveryTwelveTicks) {
  Rig rig;
  rig.run(9, 3);
  ASSERT_TRUE(rig.marker());
  EXPECT_EQ(rig.logged_run(9, 11).find("block holds"), std::string::npos);
  const std::string log = rig.logged_run(9, 12);
  const std::string line = "[tivra-ks-watcher] AUTO still tripped (runaway sustained) \u2014 block holds";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);

  // Critical pressure trips on its own, even while ps fails.
  Rig pressured;
  pressured.ps = std::unexpected(std::string("ps spawn: No such file or directory (os error 2)"));
  pressured.critical = true;
  tick(pressured.state, pressured.env);
  EXPECT_FALSE(pressured.marker());
  tick(pressured.state, pressured.env);
  EXPECT_TRUE(pressured.marker());
}

TEST(KillSwitchWatcher, MarkerLeftByEarlierRunIsAdoptedAndCleared) {
  Rig rig;
  fs::create_directories(rig.env.marker.parent_path());
  std::ofstream(rig.env.marker) << kMarkerContent;
  const std::string log = rig.logged_run(1, 5);
  EXPECT_NE(log.find("auto-trip file left by an earlier run"), std::string::npos) << log;
  EXPECT_TRUE(rig.marker());
  EXPECT_TRUE(rig.state.autos.tripped);
  rig.run(1);
  EXPECT_FALSE(rig.marker());
  EXPECT_FALSE(rig.state.autos.tripped);
  EXPECT_TRUE(rig.cards.empty() && rig.clears.empty());
}

TEST(KillSwitchWatcher, OnAndOffTidyMarkerAndCard) {
  Rig rig;
  rig.mode = "recommend";
  rig.run(9, 3);
  ASSERT_EQ(rig.cards.size(), 1u);
  EXPECT_TRUE(rig.state.recommend.card_outstanding);
  for (const char* mode : {"on", "off"}) {
    fs::create_directories(rig.env.marker.parent_path());
    std::ofstream(rig.env.marker) << kMarkerContent;
    rig.mode = mode;
    tick(rig.state, rig.env);
    EXPECT_FALSE(rig.marker()) << mode;
    EXPECT_FALSE(rig.state.autos.tripped);
  }
  EXPECT_EQ(rig.clears.size(), 1u);  // the card is withdrawn once
}

TEST(KillSwitchWatcher, RecommendCardsWithCooldownAndClear) {
  Rig rig;
  rig.mode = "recommend";
  // A marker from "auto" is removed: recommend never blocks.
  fs::create_directories(rig.env.marker.parent_path());
  std::ofstream(rig.env.marker) << kMarkerContent;
  rig.run(9, 3);
  EXPECT_FALSE(rig.marker());
  ASSERT_EQ(rig.cards.size(), 1u);
  const auto& card = rig.cards[0];
  EXPECT_EQ(card.decision_id, "ks-recommend");
  EXPECT_EQ(card.action,
            "Tivra is running 9 background Claude tasks using 0.9 GB - that looks like a runaway. Turn the kill "
            "switch On to stop new tasks?");
  EXPECT_EQ(card.user_id, "owner-1");
  EXPECT_EQ(card.verdict, push_approval::PushVerdict::Block);
  EXPECT_FALSE(card.reviewer_summary);

  rig.now += 1799;
  rig.run(9);
  EXPECT_EQ(rig.cards.size(), 1u);
  rig.now += 1;
  rig.run(9);
  EXPECT_EQ(rig.cards.size(), 2u);

  rig.run(1, 6);
  ASSERT_EQ(rig.clears.size(), 1u);
  EXPECT_EQ(rig.clears[0].action, "The Claude task runaway has cleared - nothing to do.");
  EXPECT_FALSE(rig.state.recommend.last_card_unix);
  rig.run(9, 3);  // a new runaway right after is carded at once
  EXPECT_EQ(rig.cards.size(), 3u);

  // A missing token still arms the cooldown.
  Rig quiet;
  quiet.mode = "recommend";
  quiet.card_error = PushError::no_token();
  quiet.run(9, 4);
  EXPECT_EQ(quiet.cards.size(), 1u);
}

TEST(KillSwitchWatcher, BlindWarningsAndCooldown) {
  for (auto [error, armed] : {std::pair{PushError::no_target(), true}, std::pair{PushError::http("refused"), false}}) {
    Rig rig;
    rig.card_error = error;
    rig.blind(2);
    EXPECT_TRUE(rig.cards.empty());
    rig.blind();
    ASSERT_EQ(rig.cards.size(), 1u);
    EXPECT_EQ(rig.cards[0].decision_id, "ks-watcher-blind");
    rig.blind();
    EXPECT_EQ(rig.cards.size(), armed ? 1u : 2u);
    EXPECT_FALSE(rig.marker());  // blindness never trips
  }
  Rig rig;
  rig.blind(3);
  rig.now += 600;
  rig.blind(3);
  EXPECT_EQ(rig.cards.size(), 1u);
  rig.now += 1200;
  rig.blind();
  EXPECT_EQ(rig.cards.size(), 2u);
  // A clock before 1970 arms no cooldown.
  Rig early;
  early.now = std::numeric_limits<std::uint64_t>::max();
  early.blind(5);
  EXPECT_EQ(early.cards.size(), 3u);
}

TEST(KillSwitchWatcher, CardAndClearBodiesAtThePushReceiver) {
  fake_push::FakePushServer server;
  setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
  setenv("TIVRA_PUSH_APPROVAL_URL", server.url().c_str(), 1);
  setenv("TIVRA_PUSH_APPROVAL_TOKEN", "tok", 1);
  Rig rig;
  rig.env.send_card = [](const push_approval::ApprovalCard& c) { return push_approval::send_approval(c); };
  rig.env.send_clear = [](const push_approval::ClearCard& c) { return push_approval::send_clear(c); };
  rig.mode = "recommend";
  rig.run(9, 3);
  rig.run(1, 6);
  ASSERT_TRUE(server.wait_for(2));
  const auto got = server.received();
  EXPECT_EQ(got[0].body,
            R"({"user_id":"owner-1","owner_pubkey_b64":"ROUTE==","decision_id":"ks-recommend","verdict":"BLOCK",)"
            R"("action":"Tivra is running 9 )"
            R"(background Claude tasks using 0.9 GB - that looks like a runaway. Turn the kill switch On to stop new )"
            R"(tasks?","context":"Tivra spotted a lot of Claude tasks running at once on your )" TIVRA_COMPUTER R"(. They are still )"
            R"(running; turning the kill switch On only stops NEW ones from starting."})");
  EXPECT_EQ(got[1].body,
            R"({"user_id":"owner-1","owner_pubkey_b64":"ROUTE==","decision_id":"ks-recommend","verdict":"APPROVE",)"
            R"("action":"The Claude task runaway has cleared - nothing to do.","kind":"clear"})");
  unsetenv("TIVRA_PUSH_APPROVAL_URL");
  unsetenv("TIVRA_PUSH_APPROVAL_TOKEN");
}

// Nine live processes whose name is claude, seen through the real ps.
TEST(KillSwitchWatcher, NineLiveClaudesTripAutoWithinThreeTicks) {
  tivra_test::TempDir dir{"ksw"};
  const auto claude = dir.path() / "claude";
  fs::copy_file("/bin/sleep", claude);
  fs::permissions(claude, fs::perms::owner_all);
  std::vector<pid_t> kids;
  for (int i = 0; i < 9; ++i) {
    pid_t pid = 0;
    std::string prog = claude.string();
    std::string secs = "300";
    char* argv[] = {prog.data(), secs.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
    kids.push_back(pid);
  }
  Rig rig;
  rig.env.collect = [] { return collect_signals(); };
  int ticks = 0;
  while (!rig.marker() && ticks < 3) {
    tick(rig.state, rig.env);
    ++ticks;
  }
  for (pid_t pid : kids) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(rig.marker()) << "after " << ticks << " ticks";
}

// Processes showing as `claude` (argv[0]), of this user or, given one,
// of another; ended with the holder (a failed assertion included).
class SleepingClaudes {
 public:
  SleepingClaudes(int count, std::optional<uid_t> other_user) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        char name[] = "claude";
        char secs[] = "300";
        char* argv[] = {name, secs, nullptr};
        const uid_t uid = other_user.value_or(0);
        if (!other_user || (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0))
          ::execv("/bin/sleep", argv);
        ::_exit(127);
      }
      if (pid > 0) pids.insert(std::to_string(pid));
    }
  }
  ~SleepingClaudes() {
    for (const auto& pid : pids) {
      ::kill(std::stoi(pid), SIGKILL);
      ::waitpid(std::stoi(pid), nullptr, 0);
    }
  }
  std::set<std::string> pids;
};

// The real listing cut down to the lines of `pids`: other tests on this
// machine run `claude` processes of their own.
std::expected<std::string, std::string> listing_of(const std::set<std::string>& pids) {
  auto listed = list_processes();
  if (!listed) return listed;
  std::string kept;
  std::istringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string uid, pid;
    if (words >> uid >> pid && pids.contains(pid)) kept += line + "\n";
  }
  return kept;
}

TEST(KillSwitchWatcher, OnlyTheOwnersClaudesCountAnotherUsersNeverTrip) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting processes as another user needs root";
  constexpr uid_t kNobody = 65534;
  SleepingClaudes theirs(9, kNobody);
  SleepingClaudes ours(9, std::nullopt);
  ASSERT_EQ(theirs.pids.size() + ours.pids.size(), 18u);
  std::set<std::string> all = theirs.pids;
  all.insert(ours.pids.begin(), ours.pids.end());
  // Each shows in the real listing as its user's once it has started.
  for (int i = 0; i < 500; ++i) {
    auto listed = listing_of(all);
    ASSERT_TRUE(listed) << listed.error();
    if (count_claude_processes(*listed, kNobody).count == 9 && count_claude_processes(*listed, 0).count == 9) break;
    ::usleep(10'000);
  }

  std::set<std::string> shown = theirs.pids;
  Rig rig;
  rig.env.collect = [&shown] {
    return collect_signals([&shown] { return listing_of(shown); }, [] { return std::optional<bool>(false); },
                           64ull << 30, ::geteuid());
  };
  for (int i = 0; i < 3; ++i) tick(rig.state, rig.env);
  EXPECT_FALSE(rig.marker()) << "another user's nine tripped the switch";
  EXPECT_EQ(rig.state.autos.soft_ticks, 0u);

  shown = all;
  for (int i = 0; i < 3; ++i) tick(rig.state, rig.env);
  EXPECT_TRUE(rig.marker()) << "the owner's own nine did not";
}

}  // namespace
}  // namespace kill_switch_watcher
