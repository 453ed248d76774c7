// Live activities: the token registry and its 0600 file, the transcript's
// turn signals, the watcher's turn rules and sweep, and one push through a
// fake relay that checks the signature.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "fake_http/server.hpp"
#include "rpc_engine/live_activity/push.hpp"
#include "rpc_engine/live_activity/registry.hpp"
#include "rpc_engine/live_activity/turn_signals.hpp"
#include "rpc_engine/live_activity/watcher.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rpc_engine::live_activity;
using tivra_base::Json;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("la");
    dir_ = temp_dir_->path();
    ::setenv("TIVRA_TMUX_SESSION", "mobile", 1);
  }
  void TearDown() override { temp_dir_.reset(); }
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
};

using Registry_ = TempFolder;

TEST_F(Registry_, RegistrationsFollowTheirRulesAndSurviveARestartIn0600File) {
  const fs::path file = dir_ / "sub" / "live_activity_tokens.json";
  {
    Registry r(file);
    auto a = r.register_tokens("p1", "liveActivity.token", {{"token", 5}, {"pushToken", "upd"}, {"bundleId", " "}});
    EXPECT_EQ(a.activity_update_token, "upd");
    EXPECT_EQ(a.bundle_id, "com.tivra.app");
    auto b = r.register_tokens("p1", "liveActivity.startToken",
                               {{"token", "st"}, {"attributes", {{"sessionLabel", " "}}}, {"sessionLabel", "top"}, {"bundle_id", "x.y"}});
    EXPECT_EQ(b.start_token, "st");
    EXPECT_EQ(b.activity_update_token, "upd");
    EXPECT_EQ(b.session_label, std::nullopt);
    EXPECT_EQ(b.bundle_id, "x.y");
    auto c = r.register_tokens("p1", "liveActivity.token", {{"sessionLabel", " mobile-3 "}});
    EXPECT_EQ(c.session_label, " mobile-3 ");
    EXPECT_EQ(c.bundle_id, "com.tivra.app");
    (void)r.register_tokens("p2", "liveActivity.token", Json::object());

    testing::internal::CaptureStderr();
    r.evict_update_token("p1", "other");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Json on_disk = Json::parse(std::ifstream(file));
  EXPECT_EQ(on_disk["activities"]["p1"].dump(),
            R"({"start_token":"st","activity_update_token":"upd","session_label":" mobile-3 ","bundle_id":"com.tivra.app"})");
  EXPECT_EQ(on_disk["activities"]["p2"].dump(), R"({"bundle_id":"com.tivra.app"})");
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "live_activity_tokens.json") << "no temp file left behind";

  Registry again(file);
  auto all = again.all_registered();
  ASSERT_EQ(all.size(), 2u);
  testing::internal::CaptureStderr();
  again.evict_update_token("p1abcdefgh", "upd");  // a different pair: nothing
  again.evict_update_token("p1", "upd");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tivra-la] evicted dead activity_update_token for pair p1 (relay reported failed:1)\n");
  EXPECT_EQ(Registry(file).all_registered()[0].second.activity_update_token, std::nullopt);
}

TEST_F(Registry_, ABrokenFileStartsEmptyAndIsReplaced) {
  const fs::path file = dir_ / "tokens.json";
  std::ofstream(file) << "{\"activities\": {\"p\": ";
  Registry r(file);
  EXPECT_TRUE(r.all_registered().empty());
  (void)r.register_tokens("p", "liveActivity.token", {{"token", "t"}});
  EXPECT_FALSE(Json::parse(std::ifstream(file), nullptr, false).is_discarded());
}

TEST(PaneFollowing, LabelsSelectPanes) {
  ::setenv("TIVRA_TMUX_SESSION", "mobile", 1);
  auto label = [](std::optional<std::string> l) { return ActivityTokens{std::nullopt, std::nullopt, std::move(l), std::nullopt}; };
  EXPECT_TRUE(is_aggregate(label(std::nullopt)));
  EXPECT_TRUE(is_aggregate(label("mobile-")));
  EXPECT_TRUE(is_aggregate(label("mobile-3a")));
  EXPECT_TRUE(is_aggregate(label("other-3")));
  EXPECT_FALSE(is_aggregate(label(" mobile-3 ")));
  EXPECT_TRUE(drives_pane(label(" mobile-3 "), "mobile-3"));
  EXPECT_FALSE(drives_pane(label("mobile-3"), "mobile-4"));
  EXPECT_FALSE(drives_pane(label("mobile-03"), "mobile-3"));
  EXPECT_TRUE(drives_pane(label("anything"), "mobile-9"));
}

using Signals = TempFolder;

// "2025-06-01T12:34:56.789Z", as the agent stamps its lines.
std::string stamp(double unix_seconds) {
  const auto whole = static_cast<std::time_t>(unix_seconds);
  const int ms = static_cast<int>((unix_seconds - static_cast<double>(whole)) * 1000 + 0.5);
  std::tm tm{};
  ::gmtime_r(&whole, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, ms);
  return out;
}

// Transcript lines in the agent's own shapes; `at` stamps them.
Json with_time(Json line, std::optional<double> at) {
  if (at) line["timestamp"] = stamp(*at);
  return line;
}
std::string prompt_line(const std::string& id, const std::string& text = "please work",
                        std::optional<double> at = std::nullopt) {
  return with_time(Json{{"type", "user"}, {"uuid", id}, {"message", {{"role", "user"}, {"content", text}}}}, at).dump() +
         "\n";
}
// One answer's text; each text is an answer of its own (its message id).
std::string said_line(const std::string& text, const Json& stop = nullptr, std::optional<double> at = std::nullopt) {
  return with_time(Json{{"type", "assistant"},
                        {"uuid", "a-" + text},
                        {"message",
                         {{"id", "msg-" + text},
                          {"role", "assistant"},
                          {"stop_reason", stop},
                          {"content", {{{"type", "text"}, {"text", text}}}}}}},
                   at)
             .dump() + "\n";
}
std::string thinking_line() {
  return Json{{"type", "assistant"},
              {"uuid", "a-think"},
              {"message", {{"role", "assistant"}, {"stop_reason", nullptr}, {"content", {{{"type", "thinking"}, {"thinking", "hmm"}}}}}}}
             .dump() + "\n";
}
std::string tool_use_line(const std::string& id, std::optional<double> at = std::nullopt) {
  return with_time(Json{{"type", "assistant"},
                        {"uuid", "a-" + id},
                        {"message",
                         {{"role", "assistant"},
                          {"stop_reason", nullptr},
                          {"content", {{{"type", "tool_use"}, {"id", id}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}}}}},
                   at)
             .dump() + "\n";
}
std::string tool_result_line(const std::string& id, const std::string& output = "ok") {
  return Json{{"type", "user"},
              {"uuid", "r-" + id},
              {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", output}}}}}}}
             .dump() + "\n";
}
std::string interrupted_line() {
  return Json{{"type", "user"},
              {"uuid", "u-stop"},
              {"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "[Request interrupted by user]"}}}}}}}
             .dump() + "\n";
}
// A slash command as the agent writes it, and a local command's output.
std::string command_line(const std::string& id, const std::string& name, std::optional<double> at = std::nullopt) {
  return with_time(Json{{"type", "user"},
                        {"uuid", id},
                        {"message",
                         {{"role", "user"},
                          {"content", "<command-message>" + name + " is running\u2026</command-message>\n<command-name>/" +
                                          name + "</command-name>"}}}},
                   at)
             .dump() + "\n";
}
std::string local_output_line() {
  return R"({"type":"user","uuid":"u-out","message":{"role":"user","content":"<local-command-stdout>Set model to opus</local-command-stdout>"}})"
         "\n";
}

TEST_F(Signals, WhatOpensATurn) {
  const std::string meta = R"({"type":"user","uuid":"u-meta","isMeta":true,"message":{"content":"long enough"}})" "\n";
  const std::string side = R"({"type":"user","uuid":"u-side","isSidechain":true,"message":{"content":"long enough"}})" "\n";
  const std::string result = R"({"type":"user","uuid":"u-tool","message":{"content":[{"type":"tool_result"}]}})" "\n";
  const std::string element =
      R"({"type":"user","promptId":"p-9","message":{"content":[{"type":"text","text":"hello there"}]}})" "\n";
  const struct {
    std::string lines;
    std::string turn;
  } cases[] = {
      {prompt_line("u-1") + said_line("done") + result + meta + side + interrupted_line() + "not json\n\n", "u-1"},
      {prompt_line("u-1") + element, "p-9"},
      {prompt_line("u-1") + prompt_line("u-ok", "ok"), "u-ok"},  // a short reply is a turn of its own
      {prompt_line("u-1") + command_line("u-cmd", "model") + local_output_line(), "u-1"},
      {prompt_line("u-1") + command_line("u-cmd", "review"), "u-1"},  // not answered yet
      {prompt_line("u-1") + command_line("u-cmd", "review") + meta + tool_use_line("t1"), "u-cmd"},
      {prompt_line("u-1") + R"({"type":"user","uuid":"u-x","message":{"content":"<bash-input>ls</bash-input>"}})" "\n" +
           said_line("hm"),
       "u-1"},
      {prompt_line("u-1") + R"({"type":"user","uuid":"u-r","message":{"content":"<system-reminder>x</system-reminder>"}})" "\n",
       "u-1"},
      // What the user typed or pasted, however short, markup included.
      {prompt_line("u-1") + prompt_line("u-hi", "hi"), "u-hi"},
      {prompt_line("u-1") + prompt_line("u-div", "<div class=\"card\">why is this not centred?</div>"), "u-div"},
      {prompt_line("u-1") + prompt_line("u-trace", "<anonymous>:1:5 TypeError: x is undefined"), "u-trace"},
      {prompt_line("u-init", "hi") + command_line("u-cmd", "init") + said_line("Reading the code."), "u-cmd"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path t = dir_ / ("t" + std::to_string(++n) + ".jsonl");
    std::ofstream(t) << c.lines;
    EXPECT_EQ(latest_turn_signals(t).prompt_id, c.turn) << c.lines;
  }
  EXPECT_EQ(latest_turn_signals(dir_ / "missing").prompt_id, "");
  const fs::path stamped = dir_ / "stamped.jsonl";
  std::ofstream(stamped) << prompt_line("u-1", "please work", 1.7e9 + 0.25);
  EXPECT_EQ(latest_turn_signals(stamped).began_at, 1.7e9 + 0.25);
}

// Only a firm signal ends a turn in its transcript: the answer's text comes
// before a tool request that may take long to stream.
TEST_F(Signals, ATurnEndsOnlyAtAFirmSignal) {
  const std::string p = prompt_line("u-1");
  const std::string tool = tool_use_line("toolu_1");
  const std::string result = tool_result_line("toolu_1");
  const std::pair<std::string, bool> cases[] = {
      {p, false},
      {p + thinking_line(), false},
      {p + said_line("I'll write the file."), false},
      {p + said_line("Let me look.") + tool, false},
      {p + tool + result + said_line("All done."), false},
      {p + said_line("Sure.", "end_turn"), true},
      {p + tool + said_line("stopped", "end_turn"), true},
      {p + said_line("more to do", "tool_use"), false},
      {p + tool + interrupted_line(), true},
      {p + said_line("Sure.", "end_turn") + prompt_line("u-2"), false},
      {p + said_line("done", "end_turn") +
           R"({"type":"assistant","isSidechain":true,"message":{"content":[{"type":"tool_use","id":"s"}]}})" "\n",
       true},
      // A Stop hook of the user's kept the agent going: its next answer
      // opens the turn again, until that one ends it.
      {p + said_line("Done.", "end_turn") + said_line("The tests still fail; fixing.") + tool_use_line("t9"), false},
      {p + said_line("Done.", "end_turn") + said_line("Still failing; looking.") , false},
      {p + said_line("Done.", "end_turn") + said_line("Now they pass.", "end_turn"), true},
  };
  int n = 0;
  for (const auto& [lines, ended] : cases) {
    const fs::path t = dir_ / ("t" + std::to_string(++n) + ".jsonl");
    std::ofstream(t) << lines;
    EXPECT_EQ(latest_turn_signals(t).turn_ended, ended) << lines;
  }
  // When the agent last wrote a line of the turn: a side chain's is not one.
  const double t0 = 1.7e9;
  const fs::path stamped = dir_ / "stamped.jsonl";
  std::ofstream(stamped) << prompt_line("u-1", "go", t0) << tool_use_line("t1", t0 + 5)
                         << with_time(Json::parse(tool_result_line("t1")), t0 + 8).dump() << "\n"
                         << said_line("Done.", "end_turn", t0 + 9)
                         << with_time(Json{{"type", "assistant"}, {"isSidechain", true}, {"message", {{"content", "x"}}}}, t0 + 30)
                                .dump()
                         << "\n";
  EXPECT_EQ(latest_turn_signals(stamped).last_at, t0 + 9);
}

TEST_F(Signals, ACompactSummaryStartsNoTurn) {
  // What /compact (or the agent compacting on its own) writes: the summary
  // comes as a user line nobody typed.
  const std::string summary_text = "This session is being continued from a previous conversation that ran out of context.";
  const std::string flagged =
      Json{{"type", "user"}, {"uuid", "u-sum"}, {"isCompactSummary", true}, {"message", {{"role", "user"}, {"content", summary_text}}}}
          .dump() + "\n";
  const std::string unflagged =
      Json{{"type", "user"}, {"uuid", "u-sum2"}, {"message", {{"role", "user"}, {"content", summary_text}}}}.dump() + "\n";
  const std::string boundary = R"({"type":"system","subtype":"compact_boundary","uuid":"b-1"})" "\n";
  const std::string done = prompt_line("u-1") + said_line("All done.", "end_turn");
  int n = 0;
  for (const std::string& lines :
       {done + command_line("u-cmd", "compact") + boundary + flagged + local_output_line(), done + boundary + unflagged}) {
    const fs::path t = dir_ / ("t" + std::to_string(++n) + ".jsonl");
    std::ofstream(t) << lines;
    const auto signals = latest_turn_signals(t);
    EXPECT_EQ(signals.prompt_id, "u-1") << lines;
    EXPECT_TRUE(signals.turn_ended) << lines;
  }
  // Compacted on its own in the middle of a turn: the turn goes on.
  const fs::path t = dir_ / "mid.jsonl";
  std::ofstream(t) << prompt_line("u-1") + tool_use_line("toolu_1") + tool_result_line("toolu_1") + boundary + flagged;
  EXPECT_EQ(latest_turn_signals(t).prompt_id, "u-1");
  EXPECT_FALSE(latest_turn_signals(t).turn_ended);
}

TEST(PaneListing, OddLinesAreSkipped) {
  auto panes = parse_pane_listing(
      " 100\t0 \n\nabc\t1\n200\n+300\t-2\textra\n400\tx\n500\t3\t@7\t 12.34 \t%9\n600\t4\t@8\t\t9\n");
  ASSERT_EQ(panes.size(), 4u);
  EXPECT_EQ(panes[0].pid, 100);
  EXPECT_EQ(panes[1].pid, 300);
  EXPECT_EQ(panes[1].window_index, -2);
  EXPECT_EQ(panes[1].window_id, "");
  EXPECT_EQ(panes[2].window_id, "@7");
  EXPECT_EQ(panes[2].server, "12.34");
  EXPECT_EQ(panes[2].pane_id, "%9");
  EXPECT_EQ(panes[3].window_id, "@8");
  EXPECT_EQ(panes[3].pane_id, "");
  EXPECT_EQ(panes[3].server, "") << "an untagged server names no session";
}

TEST(PaneListing, APaneIsGivenOnlyTheSessionRecordedForItsWindow) {
  std::vector<std::string> asked;
  set_transcript_lookup([&](const rpc_engine::tab_title::WindowKey& w, std::int64_t pid,
                            std::string_view pane) -> std::optional<rpc_engine::tab_title::PaneSession> {
    asked.push_back(w.text() + " " + std::to_string(pid) + " " + std::string(pane));
    return rpc_engine::tab_title::PaneSession{fs::path("/t/" + w.id + ".jsonl"), 1.5, 2.5};
  });
  auto deps = default_deps([] { return crypto::KeyPair::generate(); });
  auto found = deps.session_for_pane({42, 1, "@1", "7.9", "%4"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->transcript, fs::path("/t/@1.jsonl"));
  EXPECT_EQ(found->stopped_at, 2.5);
  EXPECT_FALSE(deps.session_for_pane({43, 2, "@2", "", "%5"}));
  EXPECT_FALSE(deps.session_for_pane({44, 3, "", "7.9", "%6"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"@1/7.9 42 %4"})) << "a pane whose window is not known is never guessed";
  set_transcript_lookup(nullptr);
}

class Watcher : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    registry_ = std::make_unique<Registry>(dir_ / "tokens.json");
    transcript_ = dir_ / "pane.jsonl";
    std::ofstream(transcript_).flush();
  }
  WatcherDeps deps() {
    WatcherDeps d;
    d.registry = [this]() -> Registry& { return *registry_; };
    d.list_panes = [this]() -> std::expected<std::vector<PaneEntry>, std::string> {
      ++listings_;
      return panes_;
    };
    d.session_for_pane = [this](const PaneEntry& pane) -> std::optional<rpc_engine::tab_title::PaneSession> {
      if (pane.pid == 42) return rpc_engine::tab_title::PaneSession{transcript_, prompted_at_, stopped_at_};
      if (pane.pid == 43 && !second_.empty()) return rpc_engine::tab_title::PaneSession{second_, {}, {}};
      return std::nullopt;
    };
    d.push = [this](const PushRequest& p) {
      pushes_.push_back(p.pair_id + ":" + p.phase + (p.end ? ":end" : ""));
      starts_.push_back(p.started_at);
      last_window_ = p.window ? p.window->text() : "";
    };
    d.now = [this] { return now_; };
    d.server_running = [this](std::string_view server) -> std::optional<bool> {
      return !stopped_servers_.contains(std::string(server));
    };
    d.process_gone = [this](std::int64_t pid) { return gone_pids_.contains(pid); };
    return d;
  }
  // The watcher keeping its turns in flight in `kept`, as a desktop does
  // across its restarts.
  WatcherDeps keeping_in(const fs::path& kept) {
    WatcherDeps d = deps();
    d.load_in_flight = [kept] { return load_in_flight_turns(kept); };
    d.save_in_flight = [kept](const SessionTurns& turns) { save_in_flight_turns(kept, turns); };
    return d;
  }
  // The agent only appends to its transcript.
  void append(const std::string& lines) { std::ofstream(transcript_, std::ios::app) << lines; }
  // The hook records the agent's stop now.
  void stop_now() { stopped_at_ = now_; }
  void follow_pane1() {
    (void)registry_->register_tokens("pane1", "liveActivity.token", {{"token", "t2"}, {"sessionLabel", "mobile-1"}});
  }

  std::unique_ptr<Registry> registry_;
  fs::path transcript_;
  fs::path second_;  // pane 43's own session, when set
  std::optional<double> prompted_at_;
  std::optional<double> stopped_at_;
  std::vector<PaneEntry> panes_{{42, 1, "@1", "7.9"}, {43, 2, "@2", "7.9"}};
  std::vector<std::string> pushes_;
  std::vector<double> starts_;
  std::string last_window_;
  int listings_ = 0;
  double now_ = 1.7e9;
  std::set<std::string> stopped_servers_;
  std::set<std::int64_t> gone_pids_;
};

TEST_F(Watcher, TurnsBecomeThinkingThenFinishedAtTheirFirmEnd) {
  append(prompt_line("old", "an old question", now_ - 100) + said_line("a0"));
  stopped_at_ = now_ - 90;
  TurnWatcher w(deps());
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(listings_, 0) << "no registrations, no tmux";

  (void)registry_->register_tokens("agg", "liveActivity.token", {{"token", "t1"}});
  follow_pane1();
  (void)registry_->register_tokens("pane2", "liveActivity.token", {{"token", "t3"}, {"sessionLabel", "mobile-2"}});
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(pushes_.empty()) << "a pane seen first never replays an old turn";

  now_ += 5;
  append(prompt_line("new", "write the report", now_ - 1));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:thinking", "pane1:thinking"}));
  EXPECT_EQ(starts_[0], now_ - 1) << "the turn's start is its prompt's";
  // The answer's text, then a tool request that takes ticks to stream,
  // then the rest of the turn: none of it is the end.
  append(said_line("I'll write the report now."));
  ASSERT_TRUE(w.tick());
  append(tool_use_line("t1"));
  ASSERT_TRUE(w.tick());
  append(tool_result_line("t1") + said_line("Done."));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_.size(), 2u);
  now_ += 5;
  stop_now();
  ASSERT_TRUE(w.tick());
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:thinking", "pane1:thinking", "agg:finished:end", "pane1:finished:end"}));

  // Interrupted, or ended by its stop reason: the transcript says so.
  pushes_.clear();
  for (const std::string& end : {interrupted_line(), said_line("Sure.", "end_turn")}) {
    now_ += 5;
    append(prompt_line("p" + std::to_string(now_), "go on", now_));
    ASSERT_TRUE(w.tick());
    append(tool_use_line("t2") + end);
    ASSERT_TRUE(w.tick());
  }
  EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:thinking", "pane1:thinking", "agg:finished:end", "pane1:finished:end",
                                               "agg:thinking", "pane1:thinking", "agg:finished:end", "pane1:finished:end"}));
}

// A pane is known from the hook's record of its window, first written at
// its first prompt: a turn that began after the watcher started, or one
// the record shows still running, is shown; an older, finished one never.
TEST_F(Watcher, APaneSeenFirstShowsItsTurnWhenItIsNewOrStillRunning) {
  follow_pane1();
  const double start = now_;
  const struct {
    const char* what;
    double began;  // relative to the watcher's start
    std::optional<double> prompted, stopped;
    bool ended_by_lines;
    std::vector<std::string> pushes;  // over two ticks
    double shown_start = 0;
  } cases[] = {
      {"an old turn that ended", -100, -101, -90, false, {}},
      {"an old turn of a record without marks", -100, {}, {}, false, {}},
      {"an old turn that was interrupted", -100, -101, {}, true, {}},
      {"a new tab's first turn, running", 3, 3, {}, false, {"pane1:thinking"}, 3},
      {"a new tab's first turn, over already", 1, 1, 2, false, {"pane1:thinking", "pane1:finished:end"}, 1},
      {"a turn in flight at a restart", -100, -100.5, -200, false, {"pane1:thinking"}, -100},
      {"the first turn in flight at a restart", -30, -30, {}, false, {"pane1:thinking"}, -30},
      {"a record ahead of its transcript", -3600, 1, -3500, false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    transcript_ = dir_ / ("case" + std::to_string(++n) + ".jsonl");
    std::ofstream(transcript_) << prompt_line("u-" + std::to_string(n), "do it", start + c.began)
                               << tool_use_line("t1") << (c.ended_by_lines ? interrupted_line() : "");
    prompted_at_ = c.prompted ? std::optional<double>(start + *c.prompted) : std::nullopt;
    stopped_at_ = c.stopped ? std::optional<double>(start + *c.stopped) : std::nullopt;
    pushes_.clear();
    starts_.clear();
    now_ = start;
    TurnWatcher w(deps());
    now_ = start + 5;
    ASSERT_TRUE(w.tick());
    ASSERT_TRUE(w.tick());
    EXPECT_EQ(pushes_, c.pushes) << c.what;
    if (!starts_.empty()) {
      EXPECT_EQ(starts_[0], start + c.shown_start) << c.what;
    }
  }

  // In flight at a restart but older than the sweep's limit: it gets its end.
  transcript_ = dir_ / "stale.jsonl";
  std::ofstream(transcript_) << prompt_line("u-stale", "do it", start - 700) << tool_use_line("t1");
  prompted_at_ = start - 700;
  stopped_at_.reset();
  pushes_.clear();
  now_ = start;
  TurnWatcher w(deps());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tivra-la] max-turn sweep: force-ended stale thinking turn on pane 42 (age > 600s)\n");
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:finished:end"}));
}

// The desktop restarts (or crashes) while the phone shows a turn thinking:
// the new process takes that turn up again and gives it its end, even one
// that ended while no desktop ran.
TEST_F(Watcher, ATurnInFlightAtARestartGetsItsEnd) {
  follow_pane1();
  const fs::path kept = dir_ / "turns.json";
  // Whether the turn was kept by the time the phone was told it thinks: a
  // desktop killed right after that push must still know the turn.
  std::optional<bool> kept_when_told;
  auto keeping = [&] {
    WatcherDeps d = keeping_in(kept);
    d.push = [&, push = d.push](const PushRequest& r) {
      if (r.phase == "thinking") kept_when_told = !load_in_flight_turns(kept).empty();
      push(r);
    };
    return d;
  };
  auto first = std::make_unique<TurnWatcher>(keeping());
  now_ += 5;
  append(prompt_line("u-1", "migrate the schema", now_ - 1));
  ASSERT_TRUE(first->tick());
  ASSERT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking"}));
  EXPECT_EQ(kept_when_told, true);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  first.reset();

  // While no desktop runs the agent goes on and stops.
  append(said_line("Migrated."));
  now_ += 30;
  stop_now();
  now_ += 30;
  TurnWatcher second(keeping());
  ASSERT_TRUE(second.tick());
  ASSERT_TRUE(second.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end"}));
  EXPECT_EQ(starts_.back(), starts_.front()) << "the end of the turn that was shown";
  EXPECT_TRUE(load_in_flight_turns(kept).empty());

  // A broken file keeps nothing and costs nothing.
  std::ofstream(kept) << "{not json";
  EXPECT_TRUE(load_in_flight_turns(kept).empty());
}

// Eleven minutes after a finished turn the user answers "ok" (or runs a
// slash command the agent answers): a turn of its own, from its own start.
TEST_F(Watcher, AShortReplyOrCommandAfterAFinishedTurnIsANewTurn) {
  follow_pane1();
  TurnWatcher w(deps());
  now_ += 5;
  append(prompt_line("u-1", "refactor the parser", now_));
  ASSERT_TRUE(w.tick());
  append(said_line("Done.", "end_turn"));
  stop_now();
  ASSERT_TRUE(w.tick());
  ASSERT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end"}));

  now_ += 660;
  append(prompt_line("u-ok", "ok", now_));
  ASSERT_TRUE(w.tick());
  append(tool_use_line("t1"));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end", "pane1:thinking"}));
  EXPECT_EQ(starts_.back(), now_) << "its own start, not the old turn's";
  now_ += 5;
  stop_now();
  ASSERT_TRUE(w.tick());

  // A local command opens nothing; one the agent answers does.
  now_ += 60;
  append(command_line("u-model", "model", now_) + local_output_line());
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_.size(), 4u);
  now_ += 5;
  append(command_line("u-review", "review", now_));
  ASSERT_TRUE(w.tick());
  append(tool_use_line("t2"));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end", "pane1:thinking",
                                               "pane1:finished:end", "pane1:thinking"}));
  EXPECT_EQ(starts_.back(), now_);
}

TEST_F(Watcher, TwoTabsInOneFolderEachFollowTheirOwnSession) {
  follow_pane1();
  (void)registry_->register_tokens("pane2", "liveActivity.token", {{"token", "t3"}, {"sessionLabel", "mobile-2"}});
  second_ = dir_ / "second.jsonl";
  TurnWatcher w(deps());
  append(prompt_line("a1", "first tab", now_ - 50));
  std::ofstream(second_) << prompt_line("b1", "second tab", now_ - 50) << said_line("ok", "end_turn");
  ASSERT_TRUE(w.tick());
  now_ += 5;
  std::ofstream(second_, std::ios::app) << prompt_line("b2", "second tab again", now_);
  ASSERT_TRUE(w.tick());
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane2:thinking"})) << "the other tab's turn is not this one's";
  EXPECT_EQ(last_window_, "@2/7.9") << "its title is asked of its own window";
}

TEST_F(Watcher, StaleTurnsAreSweptAfter600Seconds) {
  (void)registry_->register_tokens("agg", "liveActivity.token", {{"token", "t1"}});
  follow_pane1();
  TurnWatcher w(deps());
  append(prompt_line("p1"));
  ASSERT_TRUE(w.tick());
  append(prompt_line("p2"));
  ASSERT_TRUE(w.tick());
  pushes_.clear();
  now_ += 600;
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(pushes_.empty()) << "exactly 600 s is not stale";
  now_ += 1;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w.tick());
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tivra-la] max-turn sweep: force-ended stale thinking turn on pane 42 (age > 600s)\n");
  EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:finished:end", "pane1:finished:end"}));
  // The sweep's end is never reopened by the turn's later lines.
  append(tool_use_line("late"));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_.size(), 2u);

  // A turn whose pane no listing shows for a while (tmux failing) is still
  // swept, for those who follow the pane it was last seen in.
  append(prompt_line("p3"));
  ASSERT_TRUE(w.tick());
  pushes_.clear();
  panes_.clear();
  now_ += 700;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w.tick());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:finished:end", "pane1:finished:end"}));
}

// A listing that missed the pane (tmux slow or failing for a moment) costs
// neither a replay of a finished turn nor the end of a running one.
TEST_F(Watcher, APaneMissingFromOneListingKeepsItsTurn) {
  follow_pane1();
  TurnWatcher w(deps());
  now_ += 5;
  append(prompt_line("u-1", "one", now_));
  ASSERT_TRUE(w.tick());
  now_ += 5;
  stop_now();
  ASSERT_TRUE(w.tick());
  const auto all = panes_;
  panes_.clear();
  ASSERT_TRUE(w.tick());
  panes_ = all;
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end"}));

  now_ += 5;
  append(prompt_line("u-2", "two", now_));
  ASSERT_TRUE(w.tick());
  panes_.clear();
  ASSERT_TRUE(w.tick());
  panes_ = all;
  now_ += 5;
  stop_now();
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end", "pane1:thinking",
                                               "pane1:finished:end"}));
}

// Only the phone paired now is followed: an unpaired phone's registration,
// or the one of the phone paired before, hears nothing and is dropped; a
// pairing that cannot be read drops nothing and pushes nothing.
TEST_F(Watcher, OnlyThePhonePairedNowIsFollowed) {
  (void)registry_->register_tokens("old-phone", "liveActivity.token", {{"token", "t-old"}});
  (void)registry_->register_tokens("new-phone", "liveActivity.token", {{"token", "t-new"}});
  std::expected<std::optional<std::string>, std::string> paired = std::optional<std::string>("new-phone");
  WatcherDeps d = deps();
  d.current_pair = [&] { return paired; };
  TurnWatcher w(std::move(d));
  now_ += 5;
  append(prompt_line("u-1", "one", now_));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"new-phone:thinking"}));
  ASSERT_EQ(Registry(dir_ / "tokens.json").all_registered().size(), 1u) << "the old phone's registration is gone";

  paired = std::unexpected(std::string("peer file unreadable"));
  stop_now();
  EXPECT_FALSE(w.tick());
  EXPECT_EQ(registry_->all_registered().size(), 1u);

  // Unpaired: nothing reaches the phone that was, and its registration goes.
  paired = std::optional<std::string>();
  ASSERT_TRUE(w.tick());
  now_ += 5;
  append(prompt_line("u-2", "two", now_));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"new-phone:thinking"}));
  EXPECT_TRUE(Registry(dir_ / "tokens.json").all_registered().empty());
  EXPECT_EQ(listings_, 1) << "with no phone to tell, tmux is not asked";
}

// The pairing changes while a tick runs (Unpair clicked, or another phone
// scanning the code, while tmux is slow to list the panes): what the tick
// has to tell goes to no phone but the one paired at the moment it is sent.
TEST_F(Watcher, APairingChangedDuringATickSendsTheOldPhoneNothing) {
  const struct {
    const char* what;
    std::optional<std::string> paired_after;
  } cases[] = {{"Unpair", std::nullopt}, {"another phone pairs", "second-phone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)registry_->register_tokens("first-phone", "liveActivity.token", {{"token", "t-first"}});
    std::expected<std::optional<std::string>, std::string> paired = std::optional<std::string>("first-phone");
    WatcherDeps d = deps();
    d.current_pair = [&] { return paired; };
    d.list_panes = [&]() -> std::expected<std::vector<PaneEntry>, std::string> {
      paired = c.paired_after;
      return panes_;
    };
    pushes_.clear();
    TurnWatcher w(std::move(d));
    now_ += 5;
    append(prompt_line("u-" + std::to_string(now_), "ship the release", now_));
    ASSERT_TRUE(w.tick());
    EXPECT_EQ(pushes_, std::vector<std::string>{});
  }
}

// A turn in flight whose pane or tmux server is gone has ended: the tab was
// closed, or the computer restarted mid-turn (the turn kept across the
// restart names a server that no longer runs). Those who follow its pane
// hear of it at once; a listing that only failed to show it ends nothing.
TEST_F(Watcher, ATurnWhosePaneIsGoneEndsWithIt) {
  (void)registry_->register_tokens("agg", "liveActivity.token", {{"token", "t1"}});
  follow_pane1();
  const struct {
    const char* what;
    std::vector<PaneEntry> listed;
    bool server_stopped;
    bool process_gone;
    bool ended;
  } cases[] = {
      {"its window closed", {{43, 2, "@2", "7.9", "%2"}}, false, false, true},
      {"its server stopped", {}, true, false, true},
      {"a new server after a restart", {{43, 0, "@0", "8.1", "%0"}}, true, false, true},
      {"its process ended", {}, false, true, true},
      {"a listing that failed to show it", {}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    transcript_ = dir_ / (std::string("gone-") + std::to_string(&c - cases) + ".jsonl");
    std::ofstream(transcript_).flush();
    panes_ = {{42, 1, "@1", "7.9", "%1"}, {43, 2, "@2", "7.9", "%2"}};
    stopped_servers_.clear();
    gone_pids_.clear();
    pushes_.clear();
    TurnWatcher w(deps());
    now_ += 5;
    append(prompt_line("u-" + std::to_string(now_), "run the migration", now_));
    ASSERT_TRUE(w.tick());
    panes_ = c.listed;
    if (c.server_stopped) stopped_servers_.insert("7.9");
    if (c.process_gone) gone_pids_.insert(42);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(w.tick());
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.ended) {
      EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:thinking", "pane1:thinking", "agg:finished:end",
                                                   "pane1:finished:end"}));
      EXPECT_EQ(log, "[tivra-la] the turn on pane 42 ended with its pane (no longer in tmux)\n");
    } else {
      EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:thinking", "pane1:thinking"}));
    }
  }

  // Kept across a reboot by the desktop that showed it: the new desktop
  // finds its server gone and ends it for the pane it was shown for.
  const fs::path kept = dir_ / "turns.json";
  PaneTurn turn;
  turn.pid = 42;
  turn.window_index = 1;
  turn.server = "6.5";
  turn.prompt_id = "u-boot";
  turn.started_at = turn.since = now_ - 30;
  turn.in_flight = true;
  save_in_flight_turns(kept, {{dir_ / "rebooted.jsonl", turn}});
  stopped_servers_ = {"6.5"};
  panes_ = {{40, 0, "@0", "9.9", "%0"}};
  pushes_.clear();
  TurnWatcher after_reboot(keeping_in(kept));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(after_reboot.tick());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(pushes_, (std::vector<std::string>{"agg:finished:end", "pane1:finished:end"}));
  EXPECT_TRUE(load_in_flight_turns(kept).empty());
}

// A Stop hook of the user's (a project's "keep going until the tests
// pass") blocks the agent's stop and it works on: the lines of the same
// turn written after the stop hold the turn open, or open it again once
// its end was shown, and the end comes at the turn's last stop.
TEST_F(Watcher, LinesAfterTheStopHoldOrReopenTheTurn) {
  follow_pane1();
  TurnWatcher w(deps());
  now_ += 5;
  append(prompt_line("u-1", "make the tests pass", now_));
  ASSERT_TRUE(w.tick());
  // Held: the stop and the lines after it come within one tick.
  now_ += 5;
  append(said_line("Fixed.", nullptr, now_));
  now_ += 1;
  stop_now();
  now_ += 1;
  append(tool_use_line("t1", now_));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking"}));
  // The stop is seen first, then the agent goes on: reopened.
  now_ += 5;
  stop_now();
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end"}));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_.size(), 2u) << "nothing new, nothing reopened";
  now_ += 2;
  append(tool_result_line("t1") + said_line("Two tests still fail.", nullptr, now_));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end", "pane1:thinking"}));
  EXPECT_EQ(starts_.back(), starts_.front()) << "the same turn, from its own start";
  // Its last stop ends it.
  now_ += 5;
  append(said_line("All pass.", "end_turn", now_));
  now_ += 1;
  stop_now();
  ASSERT_TRUE(w.tick());
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(pushes_, (std::vector<std::string>{"pane1:thinking", "pane1:finished:end", "pane1:thinking",
                                               "pane1:finished:end"}));
}

using Push = TempFolder;

TEST_F(Push, SignedUpdateThroughTheRelayAndEvictionOnFailure) {
  fake_http::Server relay;
  relay.script("GET", "/challenge", {{200, R"({"challenge":"c-123","x":1})"}});
  relay.script("POST", "/push/live-activity-update", {{200, R"({"sent":1,"failed":0})"}, {200, "not json"}, {200, R"({"sent":1,"failed":1})"}});
  ::setenv("TIVRA_RELAY_BASE", (" " + relay.base_url() + "// ").c_str(), 1);
  Registry r(dir_ / "tokens.json");
  auto tokens = r.register_tokens("abcdef0123", "liveActivity.token", {{"token", "tok"}, {"sessionLabel", "My long running refactor of the whole payment module in one go"}});
  const auto identity = crypto::KeyPair::generate();

  testing::internal::CaptureStderr();
  push_turn(r, "abcdef0123", "thinking", 42, 1.7e9, tokens, identity, false);
  push_turn(r, "abcdef0123", "finished", 42, 1.7e9, tokens, identity, true);
  push_turn(r, "abcdef0123", "finished", 42, 1.7e9, tokens, identity, true);
  push_turn(r, "abcdef0123", "finished", 42, 1.7e9, r.all_registered()[0].second, identity, true);  // evicted: nothing
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[tivra-la] pushed event=update phase=thinking pair=abcdef01 (pane 42)\n"
            "[tivra-la] pushed event=end phase=finished pair=abcdef01 (pane 42)\n"
            "[tivra-la] evicted dead activity_update_token for pair abcdef01 (relay reported failed:1)\n");

  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].target, "/challenge");
  Json body = Json::parse(reqs[1].body);
  std::string keys;
  for (auto& [k, v] : body.items()) keys += k + ",";
  EXPECT_EQ(keys, "pubkey_b64,challenge,signed_challenge_b64,activity_update_token,event,content_state,bundle_id,stale_date,");
  auto sig = tivra_base::base64_decode(body["signed_challenge_b64"].get<std::string>());
  auto pub = tivra_base::base64_decode(body["pubkey_b64"].get<std::string>());
  ASSERT_TRUE(sig && pub && sig->size() == 64 && pub->size() == 32);
  EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                        reinterpret_cast<const unsigned char*>("c-123"), 5,
                                        reinterpret_cast<const unsigned char*>(pub->data())),
            0);
  const Json& cs = body["content_state"];
  EXPECT_EQ(cs["phase"], "thinking");
  EXPECT_EQ(cs["headline"], "My long running refactor of the whole payment module in one\u2026");
  EXPECT_EQ(cs["body"], "");
  EXPECT_EQ(cs["startedAt"], 1.7e9 - 978307200.0);
  EXPECT_EQ(cs["serverBaseURL"], relay.base_url() + "//");
  Json end = Json::parse(reqs[3].body);
  EXPECT_EQ(end["event"], "end");
  EXPECT_TRUE(end.contains("dismissal_date"));
  EXPECT_FALSE(end.contains("stale_date"));
  EXPECT_EQ(end["content_state"]["body"], "My long running refactor of the whole payment module in one go");

  fake_http::Server missing;  // answers 404 to everything
  ::setenv("TIVRA_RELAY_BASE", missing.base_url().c_str(), 1);
  (void)r.register_tokens("abcdef0123", "liveActivity.token", {{"token", "tok2"}});
  testing::internal::CaptureStderr();
  push_turn(r, "abcdef0123", "thinking", 0, 1.7e9, r.all_registered()[0].second, identity, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tivra-la] push event=update for pair abcdef01 failed (non-fatal): challenge GET status 404 Not Found\n");
  ::unsetenv("TIVRA_RELAY_BASE");
}

TEST_F(Push, TitleComesFromTheTabWhenThePaneIsKnown) {
  fake_http::Server relay;
  relay.script("GET", "/challenge", {{200, R"({"challenge":"c"})"}});
  relay.script("POST", "/push/live-activity-update", {{200, R"({"sent":1,"failed":0})"}});
  ::setenv("TIVRA_RELAY_BASE", relay.base_url().c_str(), 1);
  Registry r(dir_ / "tokens.json");
  auto unlabelled = r.register_tokens("abcdef0123", "liveActivity.token", {{"token", "tok"}});
  const auto identity = crypto::KeyPair::generate();
  std::vector<std::string> asked;
  TitleLookup lookup = [&](std::string_view label, std::int64_t pid, const std::optional<rpc_engine::tab_title::WindowKey>& w) {
    asked.push_back("'" + std::string(label) + "' " + std::to_string(pid) + (w ? " " + w->text() : ""));
    return std::string("Refactor the payment module");
  };

  testing::internal::CaptureStderr();
  push_turn(r, "abcdef0123", "finished", 42, 1.7e9, unlabelled, identity, true, lookup,
            rpc_engine::tab_title::WindowKey{"@4", "7.9"});
  push_turn(r, "abcdef0123", "thinking", 0, 1.7e9, unlabelled, identity, false, lookup);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(asked, (std::vector<std::string>{"'' 42 @4/7.9"})) << "no pane, no lookup; the window names the tab";
  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const Json with_pane = Json::parse(reqs[1].body)["content_state"];
  EXPECT_EQ(with_pane["headline"], "Refactor the payment module");
  EXPECT_EQ(with_pane["body"], "Refactor the payment module");
  EXPECT_EQ(Json::parse(reqs[3].body)["content_state"]["headline"], "Working\u2026");
  ::unsetenv("TIVRA_RELAY_BASE");
}

TEST_F(Push, ATitleWithBytesThatAreNotUtf8IsSentReplaced) {
  fake_http::Server relay;
  relay.script("GET", "/challenge", {{200, R"({"challenge":"c"})"}});
  relay.script("POST", "/push/live-activity-update", {{200, R"({"sent":1,"failed":0})"}});
  ::setenv("TIVRA_RELAY_BASE", relay.base_url().c_str(), 1);
  Registry r(dir_ / "tokens.json");
  auto tokens = r.register_tokens("abcdef0123", "liveActivity.token", {{"token", "tok"}});
  TitleLookup lookup = [](std::string_view, std::int64_t, const std::optional<rpc_engine::tab_title::WindowKey>&) {
    return std::string("Fix caf\xe9 \xff menu");
  };
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(push_turn(r, "abcdef0123", "finished", 42, 1.7e9, tokens, crypto::KeyPair::generate(), true, lookup));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tivra-la] pushed event=end phase=finished pair=abcdef01 (pane 42)\n");
  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Json::parse(reqs[1].body)["content_state"]["body"], "Fix caf\ufffd \ufffd menu");
  ::unsetenv("TIVRA_RELAY_BASE");
}

TEST_F(Push, BadChallengeRepliesSayWhatWasWrong) {
  Registry r(dir_ / "tokens.json");
  auto tokens = r.register_tokens("abcdef0123", "liveActivity.token", {{"token", "tok"}, {"sessionLabel", "Build"}});
  const auto identity = crypto::KeyPair::generate();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"other":"c"})", "challenge decode: missing field `challenge`"},
      {R"({"challenge":7})", "challenge decode: field `challenge`: expected a string, found number"},
      {R"(["c"])", "challenge decode: expected a JSON object, found array"},
      {"not json", "challenge decode: "},  // the parser's own words follow
  };
  for (const auto& [reply, expected] : cases) {
    fake_http::Server relay;
    relay.script("GET", "/challenge", {{200, reply}});
    ::setenv("TIVRA_RELAY_BASE", relay.base_url().c_str(), 1);
    testing::internal::CaptureStderr();
    push_turn(r, "abcdef0123", "thinking", 0, 1.7e9, tokens, identity, false);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string prefix = "[tivra-la] push event=update for pair abcdef01 failed (non-fatal): ";
    ASSERT_TRUE(log.starts_with(prefix + expected)) << reply << "\n" << log;
    if (reply == "not json") {
      EXPECT_GT(log.size(), prefix.size() + expected.size() + 2) << log;
    }
    EXPECT_EQ(relay.requests().size(), 1u) << "nothing is posted without a challenge";
  }
  ::unsetenv("TIVRA_RELAY_BASE");
}

TEST_F(Push, AFailureCountWrittenAsARealEvictsTheToken) {
  fake_http::Server relay;
  relay.script("GET", "/challenge", {{200, R"({"challenge":"c"})"}});
  relay.script("POST", "/push/live-activity-update", {{200, R"({"sent":1.0,"failed":1.0})"}});
  ::setenv("TIVRA_RELAY_BASE", relay.base_url().c_str(), 1);
  Registry r(dir_ / "tokens.json");
  auto tokens = r.register_tokens("abcdef0123", "liveActivity.token", {{"token", "tok"}, {"sessionLabel", "Build"}});
  testing::internal::CaptureStderr();
  push_turn(r, "abcdef0123", "thinking", 0, 1.7e9, tokens, crypto::KeyPair::generate(), false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tivra-la] evicted dead activity_update_token for pair abcdef01 (relay reported failed:1)\n");
  EXPECT_FALSE(r.all_registered()[0].second.activity_update_token);
  ::unsetenv("TIVRA_RELAY_BASE");
}

TEST(ContentState, HeadlineCutsAndElapsed) {
  auto cs = build_content_state("thinking", std::string(30, 'a') + " " + std::string(39, 'b'), 10, 5, 0, 1, 0,
                                Json::array(), "b");
  EXPECT_EQ(cs["headline"], std::string(30, 'a') + "\u2026");
  auto one_space = build_content_state("thinking", "ab " + std::string(67, 'c'), 0, 0, 0, 1, 0, Json::array(), "b");
  EXPECT_EQ(one_space["headline"], "ab " + std::string(57, 'c') + "\u2026");
  EXPECT_EQ(build_content_state("finished", "  ", 0, 0, 0, 1, 0, Json::array(), "b")["headline"], "Working\u2026");
}

// The only case of its suite, so it runs in a process of its own: the
// uninstalled flag stays for the life of the process.
using WatcherAfterUninstall = TempFolder;

TEST_F(WatcherAfterUninstall, TheWatcherThreadEnds) {
  // Shared with the watcher's thread, which outlives this test unless it ends.
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto registry = std::make_shared<Registry>(dir_ / "tokens.json");
  (void)registry->register_tokens("agg", "liveActivity.token", {{"token", "t1"}});
  start_watcher([listings, registry] {
    WatcherDeps d;
    d.registry = [registry]() -> Registry& { return *registry; };
    d.list_panes = [listings]() -> std::expected<std::vector<PaneEntry>, std::string> {
      ++*listings;
      return std::unexpected(std::string("tmux refused"));
    };
    d.session_for_pane = [](const PaneEntry&) -> std::optional<rpc_engine::tab_title::PaneSession> {
      return std::nullopt;
    };
    d.push = [](const PushRequest&) {};
    d.now = [] { return 0.0; };
    d.period = std::chrono::milliseconds(20);
    return d;
  });
  auto wait_until = [](const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (done()) return true;
    return done();
  };
  ASSERT_TRUE(wait_until([&] { return listings->load() > 0; }));

  supervision::mark_uninstalled();
  // Once the thread has ended, nothing but this test holds the counter.
  EXPECT_TRUE(wait_until([&] { return listings.use_count() == 1; })) << "the watcher still ticks after uninstall";
}

// The only case of its suite: its watcher is its process's own.
using WatcherAfterAFault = TempFolder;

TEST_F(WatcherAfterAFault, ATickThatThrowsIsLoggedAndTheNextTickRuns) {
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto registry = std::make_shared<Registry>(dir_ / "tokens.json");
  (void)registry->register_tokens("agg", "liveActivity.token", {{"token", "t1"}});
  testing::internal::CaptureStderr();
  start_watcher([listings, registry] {
    WatcherDeps d;
    d.registry = [registry]() -> Registry& { return *registry; };
    d.list_panes = [listings]() -> std::expected<std::vector<PaneEntry>, std::string> {
      if (++*listings == 1) throw std::runtime_error("a listing that broke");
      return std::vector<PaneEntry>{};
    };
    d.session_for_pane = [](const PaneEntry&) -> std::optional<rpc_engine::tab_title::PaneSession> {
      return std::nullopt;
    };
    d.push = [](const PushRequest&) {};
    d.now = [] { return 0.0; };
    d.period = std::chrono::milliseconds(20);
    return d;
  });
  bool ticked_on = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !ticked_on && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    ticked_on = listings->load() >= 3;
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ticked_on) << "the watcher ended with its faulty tick";
  EXPECT_NE(log.find("[tivra-la] watcher tick error (non-fatal): a listing that broke\n"), std::string::npos) << log;
}

// The only case of its suite: the watcher's start is its process's own.
using WatcherThatCannotStart = TempFolder;

// A watcher whose thread cannot start (the process at its thread limit) is
// logged and does not end the program; the next call starts it.
TEST_F(WatcherThatCannotStart, ItIsLoggedAndTheNextCallStartsIt) {
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto registry = std::make_shared<Registry>(dir_ / "tokens.json");
  (void)registry->register_tokens("agg", "liveActivity.token", {{"token", "t1"}});
  auto make = [listings, registry] {
    WatcherDeps d;
    d.registry = [registry]() -> Registry& { return *registry; };
    d.list_panes = [listings]() -> std::expected<std::vector<PaneEntry>, std::string> {
      ++*listings;
      return std::vector<PaneEntry>{};
    };
    d.session_for_pane = [](const PaneEntry&) -> std::optional<rpc_engine::tab_title::PaneSession> {
      return std::nullopt;
    };
    d.push = [](const PushRequest&) {};
    d.now = [] { return 0.0; };
    d.period = std::chrono::milliseconds(20);
    return d;
  };
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(start_watcher(make, [](std::string, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tivra-la] turn watcher not started (its thread could not start): thread: "), std::string::npos)
      << log;
  start_watcher(make);
  bool ticking = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !ticking && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    ticking = listings->load() > 0;
  EXPECT_TRUE(ticking) << "the next call did not start the watcher";
}

}  // namespace
