// Window titles and the pane-to-transcript mapping over temp folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "fake_claude/fake_claude.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/transcript_follow.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/tab_title/title_job.hpp"
#include "rpc_engine/tab_title/transcript_choice.hpp"
#include "rpc_engine/tab_title/window_titles.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_test/temp_dir.hpp"

using namespace rpc_engine::tab_title;
namespace fs = std::filesystem;

namespace {

struct Dir {
  Dir() {
    ::setenv("TIVRA_RIDE1_CONFIG_DIR", (path / "cfg").c_str(), 1);
    ::setenv("TIVRA_CLAUDE_PROJECTS_DIR", (path / "projects").c_str(), 1);
    reset_window_titles_for_tests();
  }
  tivra_test::TempDir dir{"title"};
  const fs::path& path = dir.path();
  // A title job decided here makes its scratch folder in the test's own.
  const fake_claude::ScopedEnv tmpdir{"TMPDIR", (path / "tmp").string()};
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

const std::string kPrompt = "{\"type\":\"user\",\"message\":{\"content\":\"fix the login page\"}}\n";

// The tmux server the windows below are on, and one started after it.
const std::string kServer = "100.1700000000";
const std::string kLaterServer = "101.1700000500";
WindowKey on(const std::string& id, const std::string& server = kServer) { return WindowKey{id, server}; }
// A pane-session map entry as the hook writes it.
std::string entry(const fs::path& transcript, const std::string& server = kServer) {
  return R"({"transcript_path":")" + transcript.string() + R"(","server":")" + server + R"("})";
}

}  // namespace

TEST(WindowTitles, UserNamesAndRememberedTitles) {
  for (const char* no : {"zsh", "claude", "vim main.rs", "node[42]", "Tab 3", "New Tab", "~/code", "1.2.3", "deadbeef",
                         "cafe", "1234", "--", "python3 (venv)", "", "——", "！！", "・・"})
    EXPECT_FALSE(looks_like_user_window_name(no)) << no;
  for (const char* yes : {"tab3", "abc", "api-docs", "Build pipeline", "ビルド", "Ωδ"}) EXPECT_TRUE(looks_like_user_window_name(yes)) << yes;

  Dir d;
  EXPECT_EQ(thematic_title("  Build pipeline ", 0, on("@3")), "Build pipeline");
  EXPECT_EQ(thematic_title("zsh", 0, on("@3")), "Build pipeline") << "remembered";
  EXPECT_EQ(thematic_title(" zsh ", 0, std::nullopt), "zsh");
  EXPECT_EQ(*tivra_base::read_file(window_title_map_path()), R"({"@3/100.1700000000":"Build pipeline"})");
  // A fresh start reads the file again.
  reset_window_titles_for_tests();
  EXPECT_EQ(remembered_window_title(on("@3")), "Build pipeline");
  // The same id on a server started since is another window; so is one
  // whose server tmux did not name.
  EXPECT_EQ(thematic_title("zsh", 0, on("@3", kLaterServer)), "zsh");
  EXPECT_EQ(thematic_title("zsh", 0, on("@3", "")), "zsh");
  for (int i = 0; i < 130; ++i) remember_window_title(on("@k" + std::to_string(i)), "t");
  reset_window_titles_for_tests();
  auto parsed = tivra_base::parse_json(*tivra_base::read_file(window_title_map_path()));
  EXPECT_EQ(parsed->size(), 128u);
  EXPECT_EQ(remembered_window_title(on("@k129")), "t") << "the newest entry is kept";

  // A file of an earlier version keys titles by the id alone: no server
  // says which window they were, so none is shown.
  write(window_title_map_path(), R"({"@3":"Old title"})");
  reset_window_titles_for_tests();
  EXPECT_EQ(thematic_title("zsh", 0, on("@3")), "zsh");
}

TEST(WindowTitles, TitleOutputCleaning) {
  EXPECT_EQ(clean_title_output("\n  \"Title: Login flow refactor.\"\nmore"), "Login flow refactor");
  EXPECT_EQ(clean_title_output("`Task: Summary: x`"), "x");
  EXPECT_EQ(clean_title_output(std::string(70, 'a')), std::string(60, 'a'));
  EXPECT_EQ(clean_title_output(" \r\n"), "");
  EXPECT_EQ(kTitleInstruction.size(), 315u);
  EXPECT_TRUE(kTitleInstruction.starts_with("The lines below are the most recent user messages"));
  EXPECT_TRUE(kTitleInstruction.ends_with("no label.\n\nMessages:\n"));
  // The runs' folder is in the user's temporary folder, and what the agent
  // keeps of a run there is never taken for a session.
  const tivra_test::TempDir temp("title-tmp");
  const fake_claude::ScopedEnv tmpdir("TMPDIR", temp.string());
  auto dir = title_scratch_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, temp / ("tivra-tab-title-" + std::to_string(::getuid())));
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const std::string& folder : {"-tmp-tivra-tab-title-" + std::to_string(::getuid()),
                                    "-home-u-tmp-tivra-tab-title-" + std::to_string(::getuid())})
    EXPECT_FALSE(is_real_session_jsonl(fs::path("/x") / folder / "a.jsonl")) << folder;
}

TEST(PaneTranscripts, HookMapAndRealSessions) {
  Dir d;
  const fs::path proj = d.path / "projects/-w-app";
  write(proj / "a.jsonl", kPrompt);
  write(proj / "b.jsonl", "{\"type\":\"summary\"}\n");
  write(d.path / "projects/-tmp-x/c.jsonl", kPrompt);
  write(d.path / "projects/-w-judge-cwd/d.jsonl", kPrompt);
  // The hook's own reviewer and card-writer runs, in the scratch folders of
  // the application data folder, as the agent names their project folders.
  const fs::path scratch = d.path / "projects/-home-u-Library-Application-Support-com-tivra-desktop-scratch-tivra-tier4-cwd";
  write(scratch / "r.jsonl", kPrompt);
  EXPECT_TRUE(is_real_session_jsonl(proj / "a.jsonl"));
  EXPECT_FALSE(is_real_session_jsonl(proj / "b.jsonl"));
  EXPECT_FALSE(is_real_session_jsonl(d.path / "projects/-tmp-x/c.jsonl"));
  EXPECT_FALSE(is_real_session_jsonl(d.path / "projects/-w-judge-cwd/d.jsonl"));
  EXPECT_FALSE(is_real_session_jsonl(scratch / "r.jsonl"));

  // The hook writes "transcript_path"; "transcript" is read as well.
  write(pane_session_map_path(), R"({"@1":{"server":"100.1700000000","transcript_path":"  )" +
                                     (proj / "a.jsonl").string() +
                                     R"(  "},"@2":{"server":"100.1700000000","transcript":")" +
                                     (proj / "b.jsonl").string() + R"("},"@3":{"server":"100.1700000000","transcript":7},"@4":)" +
                                     entry(proj / "gone.jsonl") + R"(,"@5":)" + entry(proj / "a.jsonl", kLaterServer) +
                                     R"(,"@6":{"transcript_path":")" + (proj / "a.jsonl").string() + R"("}})");
  EXPECT_EQ(session_jsonl_for_window(on("@1")), proj / "a.jsonl");
  EXPECT_EQ(session_jsonl_for_window(on("@2")), proj / "b.jsonl");
  EXPECT_EQ(session_jsonl_for_window(on("@3")), std::nullopt);
  EXPECT_EQ(session_jsonl_for_window(on("@4")), std::nullopt);
  // An entry counts only for the server it names: none for @5 here, @1
  // after a restart, or @6 (written before entries named their server).
  EXPECT_EQ(session_jsonl_for_window(on("@5")), std::nullopt);
  EXPECT_EQ(session_jsonl_for_window(on("@1", kLaterServer)), std::nullopt);
  EXPECT_EQ(session_jsonl_for_window(on("@6")), std::nullopt);
  EXPECT_EQ(session_jsonl_for_window(on("@1", "")), std::nullopt);
  EXPECT_TRUE(contested_hook_transcripts(kServer).empty()) << "entries of other servers contest nothing";
  EXPECT_EQ(session_jsonl_for_pane(on("@1"), ::getpid()), proj / "a.jsonl");
  EXPECT_EQ(session_jsonl_for_pane(on("@2"), ::getpid()), std::nullopt) << "not a real session";
  EXPECT_EQ(session_jsonl_for_pane(on("@1"), 0), std::nullopt);
  EXPECT_EQ(session_jsonl_for_pane(on("@1", kLaterServer), ::getpid()), std::nullopt);

  write(pane_session_map_path(), R"({"@1":)" + entry(proj / "a.jsonl") + R"(,"@2":)" + entry(proj / "a.jsonl") + "}");
  EXPECT_EQ(contested_hook_transcripts(kServer).size(), 1u);
  EXPECT_EQ(session_jsonl_for_pane(on("@1"), ::getpid()), std::nullopt) << "contested";

  // A session in the pane's working folder that the map does not record
  // for the window may be another tab's: the pane's session is unknown.
  const fs::path work = d.path / "work dir";
  fs::create_directories(work);
  std::string encoded = work.string();
  for (char& c : encoded)
    if (c == '/' || c == ' ') c = '-';
  write(d.path / "projects" / encoded / "e.jsonl", kPrompt);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  EXPECT_EQ(pane_cwd(::getpid()), work.string());
  EXPECT_EQ(session_jsonl_for_pane(on("@3"), ::getpid()), std::nullopt);
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(pane_cwd(0), std::nullopt);
}

TEST(PaneTranscripts, UserPrompts) {
  Dir d;
  const fs::path t = d.path / "t.jsonl";
  write(t, kPrompt +
               "{\"type\":\"user\",\"isMeta\":true,\"message\":{\"content\":\"meta prompt\"}}\n"
               "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\"}]}}\n"
               "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"look [Image #1] here\"}]}}\n"
               "{\"type\":\"user\",\"message\":{\"content\":\"<command-name>x\"}}\n"
               "{\"type\":\"user\",\"message\":{\"content\":\"ok\"}}\n"
               "{\"type\":\"user\",\"message\":{\"content\":\"[Reviewed by t4] fine\"}}\n"
               "{\"type\":\"user\",\"message\":{\"content\":\"This session is being continued from a previous conversation that ran out\"}}\n"
               "{\"type\":\"assistant\",\"message\":{\"content\":\"answer\"}}\n");
  EXPECT_EQ(collect_session_user_prompts(t), (std::vector<std::string>{"fix the login page", "look  here"}));
  // A grown file is read again.
  std::ofstream(t, std::ios::app) << "{\"type\":\"user\",\"message\":{\"content\":\"third prompt\"}}\n";
  EXPECT_EQ(collect_session_user_prompts(t).size(), 3u);
}

TEST(PaneTranscripts, ThePaneSessionCarriesTheHooksTurnMarks) {
  Dir d;
  const fs::path a = d.path / "projects/-w-app/a.jsonl";
  const fs::path b = d.path / "projects/-w-app/b.jsonl";
  write(a, kPrompt);
  write(b, kPrompt);
  write(pane_session_map_path(), R"({"@1":{"transcript_path":")" + a.string() + R"(","server":")" + kServer +
                                     R"(","prompted_at_ms":1700000000250,"stopped_at_ms":1700000009000,"ts":1},"@2":)" +
                                     entry(b) + "}");
  const auto marked = pane_session(on("@1"), ::getpid());
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->transcript, a);
  EXPECT_EQ(marked->prompted_at, 1700000000.25);
  EXPECT_EQ(marked->stopped_at, 1700000009.0);
  const auto unmarked = pane_session(on("@2"), ::getpid());
  ASSERT_TRUE(unmarked) << "a record of an earlier version is read as before";
  EXPECT_FALSE(unmarked->prompted_at);
  EXPECT_FALSE(unmarked->stopped_at);

  // The hook's journal: the latest prompt and stop of the window's session,
  // made in its window or in its pane (while tmux could not name the
  // window); marks of another session, window, pane or server are not its.
  auto mark = [&](const char* event, std::int64_t at_ms, const fs::path& t, const std::string& where) {
    return R"({"event":")" + std::string(event) + R"(","at_ms":)" + std::to_string(at_ms) +
           R"(,"transcript_path":")" + t.string() + R"(","session_id":"s",)" + where + "}\n";
  };
  const std::string window2 = R"("server":")" + kServer + R"(","window_id":"@2")";
  write(turn_marks_path().string() + ".1", mark("prompt", 1700000100000, b, window2));
  write(turn_marks_path(), mark("stop", 1700000150000, b, window2) + mark("prompt", 1700000200000, b, window2) +
                               mark("stop", 1700000300000, b, R"("tmux_pid":100,"pane_id":"%7")") +
                               mark("stop", 1700000050000, a, window2) +
                               mark("stop", 1700000500000, b, R"("tmux_pid":101,"pane_id":"%7")") +
                               mark("stop", 1700000600000, b, R"("server":")" + kLaterServer + R"(","window_id":"@2")"));
  const auto journaled = pane_session(on("@2"), ::getpid(), "%7");
  ASSERT_TRUE(journaled);
  EXPECT_EQ(journaled->prompted_at, 1700000200.0);
  EXPECT_EQ(journaled->stopped_at, 1700000300.0) << "the stop made in its pane while tmux was slow";
  EXPECT_EQ(pane_session(on("@2"), ::getpid())->stopped_at, 1700000150.0) << "the pane not named, its window's";

  // A window the map has no entry for yet (its write waited on another
  // hook's lock) is known from the marks its own prompt left.
  const fs::path c = d.path / "projects/-w-app/c.jsonl";
  write(c, kPrompt);
  std::ofstream(turn_marks_path(), std::ios::app)
      << mark("prompt", 1700000700000, c, R"("server":")" + kServer + R"(","window_id":"@3")");
  const auto fresh = pane_session(on("@3"), ::getpid());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->transcript, c);
  EXPECT_EQ(fresh->prompted_at, 1700000700.0);
}

// A session whose turns open with a slash command or a short reply is a
// real one, and a record of a window the server no longer lists (closed,
// its conversation resumed in another tab) contests nothing.
TEST(PaneTranscripts, ASessionIsKnownFromItsRecordAndATurn) {
  Dir d;
  const fs::path hi = d.path / "projects/-w-app/hi.jsonl";
  const fs::path init = d.path / "projects/-w-app/init.jsonl";
  write(hi, R"({"type":"user","uuid":"u-1","message":{"content":"hi"}})" "\n");
  write(init, R"({"type":"user","uuid":"u-2","message":{"content":"<command-message>init is analyzing</command-message>\n<command-name>/init</command-name>"}})"
              "\n" R"({"type":"assistant","uuid":"a-1","message":{"content":[{"type":"text","text":"Reading."}]}})" "\n");
  write(pane_session_map_path(), R"({"@1":)" + entry(hi) + R"(,"@2":)" + entry(init) + R"(,"@3":)" + entry(hi) + "}");
  set_live_window_lister_for_tests(+[]() -> LiveWindows {
    return LiveWindowSet{kServer, {"@1/" + kServer, "@2/" + kServer}};
  });
  EXPECT_EQ(session_jsonl_for_pane(on("@1"), ::getpid()), hi) << "@3 is closed: it contests nothing";
  EXPECT_EQ(session_jsonl_for_pane(on("@2"), ::getpid()), init);
  EXPECT_TRUE(contested_hook_transcripts(kServer).empty());
  set_live_window_lister_for_tests(+[]() -> LiveWindows {
    return LiveWindowSet{kServer, {"@1/" + kServer, "@3/" + kServer}};
  });
  EXPECT_EQ(session_jsonl_for_pane(on("@1"), ::getpid()), std::nullopt) << "both windows are there";
  set_live_window_lister_for_tests(+[]() -> LiveWindows { return std::nullopt; });
  EXPECT_EQ(session_jsonl_for_pane(on("@1"), ::getpid()), std::nullopt) << "a listing that failed tells nothing";
  set_live_window_lister_for_tests(nullptr);
}

// A transcript is followed by its place: megabytes of tool output after
// its prompt keep the session and its turn in view, a line still being
// written counts once whole, and a file put in its place is read afresh.
TEST(TranscriptFollow, ATurnStaysInViewHoweverLongItsOutput) {
  Dir d;
  const fs::path t = d.path / "projects/-w-app/s.jsonl";
  const std::string usage = R"({"type":"assistant","message":{"model":"claude-opus-4-6","usage":{"input_tokens":40}}})" "\n";
  const std::string prompt =
      R"({"type":"user","uuid":"u-1","timestamp":"2025-06-01T12:00:00.500Z","message":{"content":"read the log"}})" "\n";
  const std::string request =
      R"({"type":"assistant","uuid":"a-1","message":{"content":[{"type":"tool_use","id":"t1","name":"Bash"}]}})" "\n";
  const std::string output = R"({"type":"user","uuid":"r-1","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":")" +
                             std::string(5u << 20, 'x') + "\"}]}}\n";
  write(t, usage + prompt + request);
  auto facts = follow_transcript(t);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->turn.id, "u-1");
  std::ofstream(t, std::ios::app) << output;
  for (int look = 0; look < 2; ++look) {
    facts = follow_transcript(t);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->has_prompt);
    EXPECT_EQ(facts->turn.id, "u-1");
    EXPECT_EQ(facts->turn.began_at, 1748779200.5);
    EXPECT_FALSE(facts->turn.ended);
    EXPECT_EQ(facts->usage.tokens, 40);
  }
  EXPECT_TRUE(is_real_session_jsonl(t)) << "its prompt lies 5 MB back";

  const std::string next = R"({"type":"assistant","message":{"usage":{"input_tokens":41},"stop_reason":"end_turn"}})" "\n";
  std::ofstream(t, std::ios::app) << next.substr(0, 30);
  EXPECT_EQ(follow_transcript(t)->usage.tokens, 40) << "a line still being written";
  std::ofstream(t, std::ios::app) << next.substr(30);
  facts = follow_transcript(t);
  EXPECT_EQ(facts->usage.tokens, 41);
  EXPECT_EQ(facts->usage.model, "claude-opus-4-6");
  EXPECT_TRUE(facts->turn.ended);

  // Seen first at its full size, the same file reads the same.
  const fs::path copy = d.path / "projects/-w-app/copy.jsonl";
  fs::copy_file(t, copy);
  facts = follow_transcript(copy);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->turn.id, "u-1");
  EXPECT_TRUE(facts->turn.ended);
  EXPECT_EQ(facts->usage.tokens, 41);

  // Another file renamed over it, or the file written anew in place.
  const fs::path other = d.path / "other.jsonl";
  write(other, R"({"type":"summary"})" "\n");
  fs::rename(other, t);
  EXPECT_FALSE(follow_transcript(t)->has_prompt);
  write(t, R"({"type":"user","uuid":"u-9","message":{"content":"something else entirely"}})" "\n");
  EXPECT_EQ(follow_transcript(t)->turn.id, "u-9");
  EXPECT_FALSE(follow_transcript(d.path / "missing.jsonl"));
}

TEST(TranscriptFollow, LineTimes) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"2025-06-01T12:00:00.500Z", 1748779200.5},
      {"2025-06-01T12:00:00Z", 1748779200.0},
      {"2025-06-01T12:00:00", 1748779200.0},
      {"2025-06-01T14:00:00.25+02:00", 1748779200.25},
      {"2025-06-01T07:00:00-05:00", 1748779200.0},
      {"2025-13-01T12:00:00Z", std::nullopt},
      {"2025-06-01 12:00", std::nullopt},
      {"2025-06-01T12:00:00 UTC", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(transcript_time(text), want) << text;
}

namespace {
LiveWindows two_live_windows() { return LiveWindowSet{kServer, {on("@1").text(), on("@2").text()}}; }
LiveWindows one_live_window() { return LiveWindowSet{kServer, {on("@1").text()}}; }
}  // namespace

TEST(TitleTranscripts, WindowsSharingAFolderGetDifferentTranscripts) {
  Dir d;
  reset_cwd_assignments_for_tests();
  set_live_window_lister_for_tests(two_live_windows);
  const fs::path work = d.path / "shared";
  fs::create_directories(work);
  const fs::path proj = d.path / "projects" / rpc_engine::persist::project_folder_name(work.string());
  write(proj / "old.jsonl", kPrompt);
  write(proj / "new.jsonl", kPrompt);
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(proj / "old.jsonl", now - std::chrono::hours(1));
  fs::last_write_time(proj / "new.jsonl", now);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);

  EXPECT_EQ(choose_title_transcript(on("@1"), ::getpid()), proj / "new.jsonl");
  EXPECT_EQ(choose_title_transcript(on("@2"), ::getpid()), proj / "old.jsonl");
  // Each keeps its own, even after the other's file becomes the newest.
  fs::last_write_time(proj / "old.jsonl", now + std::chrono::hours(1));
  EXPECT_EQ(choose_title_transcript(on("@1"), ::getpid()), proj / "new.jsonl");
  EXPECT_EQ(choose_title_transcript(on("@2"), ::getpid()), proj / "old.jsonl");

  // A window the hook maps to a real session uses it; others must not take it.
  write(pane_session_map_path(), R"({"@2":)" + entry(proj / "old.jsonl") + "}");
  EXPECT_EQ(choose_title_transcript(on("@2"), ::getpid()), proj / "old.jsonl");
  reset_cwd_assignments_for_tests();
  EXPECT_EQ(choose_title_transcript(on("@1"), ::getpid()), proj / "new.jsonl");

  // A window gone from the live listing loses its remembered title.
  remember_window_title(on("@1"), "Login flow");
  remember_window_title(on("@2"), "Search index");
  set_live_window_lister_for_tests(one_live_window);
  EXPECT_EQ(choose_title_transcript(on("@1"), ::getpid()), proj / "new.jsonl");
  EXPECT_EQ(remembered_window_title(on("@2")), std::nullopt);
  EXPECT_EQ(remembered_window_title(on("@1")), "Login flow");
  auto saved = tivra_base::read_file(window_title_map_path(), 1 << 20);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, R"({"@1/100.1700000000":"Login flow"})");

  ASSERT_EQ(::chdir(old), 0);
  set_live_window_lister_for_tests(nullptr);
  reset_cwd_assignments_for_tests();
}

// Windows of one folder are listed side by side: two choices made at the
// same moment never hand both windows the same transcript.
TEST(TitleTranscripts, WindowsListedAtOnceNeverShareATranscript) {
  Dir d;
  set_live_window_lister_for_tests(two_live_windows);
  const fs::path work = d.path / "shared";
  fs::create_directories(work);
  const fs::path proj = d.path / "projects" / rpc_engine::persist::project_folder_name(work.string());
  for (int i = 0; i < 8; ++i) write(proj / ("t" + std::to_string(i) + ".jsonl"), kPrompt);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  int shared = 0;
  for (int round = 0; round < 60; ++round) {
    reset_cwd_assignments_for_tests();
    std::atomic<int> ready{0};
    std::optional<fs::path> first, second;
    auto choose = [&](const char* id, std::optional<fs::path>& out) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      out = choose_title_transcript(on(id), ::getpid());
    };
    std::thread a(choose, "@1", std::ref(first)), b(choose, "@2", std::ref(second));
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    if (*first == *second) ++shared;
  }
  EXPECT_EQ(shared, 0) << "rounds in which both windows were given one transcript";
  ASSERT_EQ(::chdir(old), 0);
  set_live_window_lister_for_tests(nullptr);
  reset_cwd_assignments_for_tests();
}

// The live listing names every window by its key, and which of them run
// an agent in their agent pane (the recorded one, else the only or oldest).
TEST(TitleTranscripts, LiveWindowsAreKeyedByTheirServer) {
  const std::string m = "~m~";
  // window id, server, pane id, recorded agent pane, the pane's command
  auto pane = [&](const char* window, const std::string& server, const char* id, const char* agent, const char* command) {
    return std::string(window) + m + server + m + id + m + agent + m + command + m + "\n";
  };
  const auto live = parse_live_windows(pane("@1", kServer, "%1", "%1", "claude") +      // its agent runs
                                           pane("@2", kServer, "%2", "%2", "-zsh") +    // its agent exited
                                           pane("@2", kServer, "%3", "%2", "vim") +     // the user's pane beside it
                                           pane("@3", kServer, "%4", "", "node") +      // no record: its only pane
                                           pane("@4", kServer, "%6", "", "bash") +      // no record: the oldest
                                           pane("@4", kServer, "%5", "", "claude") +    // pane, %5, runs it
                                           pane("@5", kServer, "%7", "%9", "claude") +  // its agent pane was closed
                                           pane("@6", "100.", "%8", "", "claude") + pane("@7\tx", kServer, "%10", "", "a\nb"),
                                       m);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->server, kServer);
  EXPECT_EQ(live->keys.count(on("@6", "100.").text()), 0u) << "a window whose server is not named has no key";
  EXPECT_EQ(live->keys.size(), 6u);
  EXPECT_EQ(live->running_agents, (std::set<std::string>{on("@1").text(), on("@3").text(), on("@4").text(),
                                                         on("@7\tx").text()}));
  EXPECT_FALSE(parse_live_windows("@1\t100.1700000000\n", m)) << "not the listing's shape";
}

// A conversation belongs to the window whose agent last took it up: of two
// windows the server lists whose records name it, the record written later
// (the map's second, or the journal's mark), and when the times cannot tell
// the window whose pane runs an agent. The other window's conversation has
// moved on. Every reader asks the same rule: the watcher's and the
// listing's pane session, and the window's own transcript.
TEST(PaneTranscripts, AConversationBelongsToTheWindowWhoseAgentLastTookItUp) {
  Dir d;
  const fs::path x = d.path / "projects/-w-app/x.jsonl";
  write(x, kPrompt);
  auto at = [&](const char* window, std::int64_t ts) {
    return "\"" + std::string(window) + R"(":{"transcript_path":")" + x.string() + R"(","server":")" + kServer +
           R"(","ts":)" + std::to_string(ts) + "}";
  };
  auto prompt_mark = [&](const char* window, std::int64_t at_ms) {
    return R"({"event":"prompt","at_ms":)" + std::to_string(at_ms) + R"(,"transcript_path":")" + x.string() +
           R"(","session_id":"s","server":")" + kServer + R"(","window_id":")" + window + "\"}\n";
  };
  enum class Listing { BothRunAgents, OnlyTwoRunsAnAgent, NoAgents, OnlyOneListed, Failed };
  struct Case {
    const char* what;
    std::int64_t ts1, ts2;     // the map's entries, seconds
    std::int64_t mark1_ms;     // @1's latest prompt mark (0: none)
    Listing listing;
    const char* owner;         // "" when no window owns it
  };
  const Case cases[] = {
      {"@2 resumed it later", 1000, 2000, 0, Listing::BothRunAgents, "@2"},
      {"@2 resumed it later, @1's agent exited", 1000, 2000, 0, Listing::NoAgents, "@2"},
      {"@1 went on with it after", 1000, 2000, 3'000'000, Listing::BothRunAgents, "@1"},
      {"within one second: the window running an agent", 2000, 2000, 0, Listing::OnlyTwoRunsAnAgent, "@2"},
      {"within one second, both agents run: nobody's", 2000, 2000, 2'000'500, Listing::BothRunAgents, ""},
      {"@2 is closed: it claims nothing", 1000, 2000, 0, Listing::OnlyOneListed, "@1"},
      {"the listing failed: nobody's", 1000, 2000, 0, Listing::Failed, ""},
  };
  static Listing listing;
  set_live_window_lister_for_tests(+[]() -> LiveWindows {
    LiveWindowSet live{kServer, {on("@1").text(), on("@2").text()}};
    switch (listing) {
      case Listing::BothRunAgents: live.running_agents = live.keys; break;
      case Listing::OnlyTwoRunsAnAgent: live.running_agents = {on("@2").text()}; break;
      case Listing::NoAgents: break;
      case Listing::OnlyOneListed: live.keys = {on("@1").text()}; break;
      case Listing::Failed: return std::nullopt;
    }
    return live;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    listing = c.listing;
    write(pane_session_map_path(), "{" + at("@1", c.ts1) + "," + at("@2", c.ts2) + "}");
    write(turn_marks_path(), c.mark1_ms ? prompt_mark("@1", c.mark1_ms) : "");
    for (const char* window : {"@1", "@2"}) {
      const bool owns = std::string(window) == c.owner;
      EXPECT_EQ(session_jsonl_for_pane(on(window), ::getpid()), owns ? std::optional(x) : std::nullopt) << window;
      EXPECT_EQ(session_jsonl_for_window(on(window)), owns ? std::optional(x) : std::nullopt) << window;
    }
    const auto conversations = conversations_of_server(kServer);
    EXPECT_EQ(conversations.contested.size(), std::string(c.owner).empty() ? 1u : 0u);
    const bool other_moved_on = !std::string(c.owner).empty() && c.listing != Listing::OnlyOneListed;
    EXPECT_EQ(conversations.moved_on.size(), other_moved_on ? 1u : 0u);
  }
  set_live_window_lister_for_tests(nullptr);
}

// A title job whose thread cannot start ends as a failed run: its tab is
// not left waiting on a job that never ran, and the next listing starts it.
TEST(TitleJobs, AJobWhoseThreadCannotStartIsNotLeftInFlight) {
  Dir d;
  reset_title_state_for_tests();
  const fs::path transcript = d.path / "projects/-w-app/s1.jsonl";
  write(transcript, kPrompt + kPrompt + kPrompt);
  write(pane_session_map_path(), R"({"@1":)" + entry(transcript) + "}");
  set_load_reader_for_tests([] { return std::optional<double>(0.5); });
  auto first = resolve_title(on("@1"), ::getpid());
  set_load_reader_for_tests(nullptr);
  ASSERT_TRUE(first.job);
  int tries = 0;
  start_title_job(*first.job, [&](std::string, std::function<void()>) {
    ++tries;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(tries, 1);
  auto again = resolve_title(on("@1"), ::getpid());
  ASSERT_TRUE(again.job) << "the job is still taken for running";
  EXPECT_EQ(again.job->generation, first.job->generation);
  reset_title_state_for_tests();
}

// No job starts while the machine is loaded past 30, and the start it held
// back still counts: the next one waits its 120 s as after a run.
TEST(TitleJobs, TheLoadGuardHoldsAJobBack) {
  struct Case {
    LoadReader load;
    bool job;
  };
  const Case cases[] = {
      {[] { return std::optional<double>(); }, true},  // unreadable: no guard
      {[] { return std::optional<double>(30.0); }, true},
      {[] { return std::optional<double>(30.5); }, false},
  };
  for (const auto& c : cases) {
    Dir d;
    reset_title_state_for_tests();
    const fs::path transcript = d.path / "projects/-w-app/s1.jsonl";
    write(transcript, kPrompt + kPrompt + kPrompt);
    write(pane_session_map_path(), R"({"@1":)" + entry(transcript) + "}");
    set_load_reader_for_tests(c.load);
    EXPECT_EQ(resolve_title(on("@1"), ::getpid()).job.has_value(), c.job) << c.load().value_or(-1);
    set_load_reader_for_tests([] { return std::optional<double>(0.5); });
    EXPECT_FALSE(resolve_title(on("@1"), ::getpid()).job) << "a held-back start still counts";
    set_load_reader_for_tests(nullptr);
  }
  reset_title_state_for_tests();
}
