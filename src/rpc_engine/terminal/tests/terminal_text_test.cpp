// The pure parts of the terminal layer: launch lines, tmux output parsing,
// the guard records with a stepped clock, the tabs file format and the
// resume-id search over temp folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/persist/tab_start.hpp"
#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/persist/unmade_tabs.hpp"
#include "rpc_engine/persist/window_resume.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/native_cards.hpp"
#include "rpc_engine/terminal/tab_mark.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_methods.hpp"
#include "runtime_env/search_path.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"

using namespace rpc_engine::terminal;
namespace persist = rpc_engine::persist;
namespace fs = std::filesystem;

namespace {

struct EnvVar {
  EnvVar(const char* n, const char* v) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    if (v) ::setenv(n, v, 1);
    else ::unsetenv(n);
  }
  ~EnvVar() {
    if (old) ::setenv(name, old->c_str(), 1);
    else ::unsetenv(name);
  }
  const char* name;
  std::optional<std::string> old;
};

}  // namespace

TEST(LaunchLines, RestoreLinesByteForByte) {
  EnvVar cfg("TIVRA_RIDE1_CONFIG_DIR", "/data/claude-config");
  const std::string px = runtime_env::shell_path_export();
  const std::string id = "0123abcd-0123-4567-89ab-0123456789ab";
  EXPECT_EQ(restore_claude_launch_cmd("/work/it's", id, false),
            "cd -- '/work/it'\\''s' && " + px +
                " && export TIVRA_TIV_TAB=1 && export CLAUDE_CONFIG_DIR='/data/claude-config' && claude --resume " + id);
  EXPECT_EQ(restore_claude_launch_cmd("  ", std::nullopt, false),
            "cd ~/code 2>/dev/null || cd \"$HOME\"; " + px +
                " && export TIVRA_TIV_TAB=1 && export CLAUDE_CONFIG_DIR='/data/claude-config' && claude");
  EXPECT_EQ(restore_claude_launch_cmd(" /x ", std::nullopt, true),
            "cd -- ' /x ' && " + px + " && export CLAUDE_CONFIG_DIR='/data/claude-config' && claude");
  EXPECT_EQ(raw_claude_launch_cmd(), "cd ~/code 2>/dev/null || cd \"$HOME\"; " + px + " && claude");
  EXPECT_EQ(std::string(kDefaultCd).size(), 35u);
}

TEST(LaunchLines, ResumeIdIsCheckedAndTypedTrimmed) {
  struct Case {
    std::string id;
    std::string suffix;
  } cases[] = {
      {"0123abcd", " --resume 0123abcd"},
      {"0123abc", ""},
      {std::string(65, 'a'), ""},
      {std::string(64, 'A'), " --resume " + std::string(64, 'A')},
      {"0123abcg", ""},
      {"--------", " --resume --------"},
      // White space around the id, a line feed above all, never reaches
      // the terminal: it would submit the line early.
      {" 0123abcd ", " --resume 0123abcd"},
      {"0123abcd\n", " --resume 0123abcd"},
  };
  for (const auto& c : cases) {
    const std::string line = restore_claude_launch_cmd("/w", c.id, false);
    EXPECT_TRUE(line.ends_with("claude" + c.suffix)) << c.id << " → " << line;
  }
}

TEST(LaunchLines, AFolderHoldingAControlCharacterIsNeverTyped) {
  const std::string fallback = restore_claude_launch_cmd("", std::nullopt, false);
  // A line feed would submit the line early; a tab completes, C-u and C-c
  // edit it; NEL (U+0085) and CSI (U+009B) are terminal controls too.
  for (std::string folder : {"/w/a\nrm -rf ~", "/w/a\tb", "/w/\x15x", "/w/\x03", "/w/\x7f", "/w/\u0085", "/w/\u009b"}) {
    EXPECT_TRUE(holds_control_character(folder)) << folder;
    EXPECT_EQ(restore_claude_launch_cmd(folder, std::nullopt, false), fallback) << folder;
  }
  for (std::string folder : {"/w/plain", "/w/é ü", "/w/\u00a0x", "/w/\u2028"}) {
    EXPECT_FALSE(holds_control_character(folder)) << folder;
    EXPECT_TRUE(restore_claude_launch_cmd(folder, std::nullopt, false).starts_with("cd -- '")) << folder;
  }
}

TEST(LaunchLines, GatedFolder) {
  {
    EnvVar cfg("TIVRA_RIDE1_CONFIG_DIR", "/a'b");
    EXPECT_EQ(ride1_config_export_prefix(), "export CLAUDE_CONFIG_DIR='/a'\\''b' && ");
    EXPECT_EQ(ride1_config_dir_env(), "CLAUDE_CONFIG_DIR=/a'b");
  }
  EnvVar cfg("TIVRA_RIDE1_CONFIG_DIR", "");
  EnvVar home("HOME", "/h");
  EXPECT_EQ(ride1_config_dir(), fs::path("/h/Library/Application Support/com.tivra.desktop/claude-config"));
}

TEST(TmuxText, NumbersTargetsAndOutputs) {
  EXPECT_EQ(parse_i64("+3"), 3);
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "3x", " 3", "9223372036854775808", "+-3"})
    EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
  EXPECT_EQ(first_window_index("x\n 3 \n4\n"), 3);
  EXPECT_EQ(first_window_index("x\r\n"), std::nullopt);
  EXPECT_TRUE(is_duplicate_session_error("DUPLICATE Session: mobile"));
  EXPECT_FALSE(is_duplicate_session_error("  no server running\n"));
  EXPECT_EQ(window_id_from_output("@12\n"), "@12");
  EXPECT_EQ(window_id_from_output("12"), std::nullopt);
  EXPECT_EQ(window_id_from_output(""), std::nullopt);
  auto made = parse_new_window("4\t@9\n");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->index, 4);
  EXPECT_EQ(made->id, "@9");
  EXPECT_FALSE(parse_new_window("4\n"));
  EXPECT_FALSE(parse_new_window("x\t@9"));
  EXPECT_FALSE(parse_new_window("4\t9"));
  auto first = first_listed_window("x\t@1\n2_@3\n5\t@7\r\n6\t@8\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 5);
  EXPECT_EQ(first->id, "@7");
  EXPECT_FALSE(first_listed_window("0_@0\n"));
  EXPECT_EQ(window_target("mobile", 3), "mobile:3");
  // Only a line whose index is exactly the number gives its id.
  const std::string listing = "0\t@1\n7up\t@5\n+3\t@4\n1\t@2\r\n9\t9\n";
  EXPECT_EQ(window_id_at(listing, 1), "@2");
  EXPECT_EQ(window_id_at(listing, 3), "@4");
  for (std::int64_t missing : {7, 9, 2}) EXPECT_EQ(window_id_at(listing, missing), std::nullopt) << missing;
}

TEST(WindowText, NamesKeepLettersAndDigitsOfEveryScript) {
  const std::pair<const char*, const char*> cases[] = {
      {"  build/deploy #2  ", "builddeploy 2"},
      {"日本語ビルド！", "日本語ビルド"},  // a full-width mark is no letter
      {"A・B", "AB"},                    // nor is the katakana middle dot
      {"——", ""},
      {"🚀 ship it", "ship it"},
      {"café Ωδ_v1.2-rc", "café Ωδ_v1.2-rc"},
      {"٣ عربي", "٣ عربي"},
  };
  for (const auto& [given, kept] : cases) EXPECT_EQ(sanitize_window_name(given), kept) << given;
}

TEST(WindowText, PasteMarkersAreDroppedEvenWhenBuiltFromPieces) {
  const std::pair<const char*, const char*> cases[] = {
      {"\x1b[201~touch PWN\n", "touch PWN\n"},
      {"a\x1b[200~b\x1b[201~c", "abc"},
      {"\x1b[20\x1b[201~1~ls\r", "ls\r"},  // the outer marker only appears once the inner one is gone
      {"\x1b[A \x1b[202~ plain", "\x1b[A \x1b[202~ plain"},
      {"\x1b[201~", ""},
  };
  for (const auto& [given, kept] : cases) EXPECT_EQ(strip_paste_markers(given), kept) << given;
}

TEST(TmuxRunner, SessionNameAndSocketPath) {
  {
    EnvVar s("TIVRA_TMUX_SESSION", "  work ");
    EXPECT_EQ(session(), "work");
  }
  {
    EnvVar s("TIVRA_TMUX_SESSION", "   ");
    EXPECT_EQ(session(), "mobile");
  }
  // The name tmux keeps, or the default when tmux would escape the name.
  const std::pair<const char*, const char*> names[] = {
      {"my.work", "my_work"}, {" a:b.c ", "a_b_c"}, {"café", "café"}, {"a b#1", "a b_1"}, {"proj#S", "proj_S"}, {"#{pid}", "_{pid}"},
      {"a\\b", "mobile"},     {"$x", "mobile"},     {"a\tb", "mobile"}, {"a\x7f", "mobile"}, {"\xff", "mobile"},
  };
  for (const auto& [given, used] : names) {
    EnvVar s("TIVRA_TMUX_SESSION", given);
    EXPECT_EQ(session(), used) << given;
  }
  const tivra_test::TempDir scratch("term");
  const fs::path& dir = scratch.path();
  {
    EnvVar sock("TIVRA_TMUX_SOCKET", (dir / "new/sub/t.sock").c_str());
    EXPECT_EQ(tmux_socket_args(), (std::vector<std::string>{"-S", (dir / "new/sub/t.sock").string()}));
    EXPECT_TRUE(fs::is_directory(dir / "new/sub"));
  }
  {
    // Set but empty: the data folder's socket, computed afresh.
    EnvVar home("HOME", dir.c_str());
    EnvVar sock("TIVRA_TMUX_SOCKET", "");
    EXPECT_EQ(tmux_socket_args()[1], (dir / "Library/Application Support/com.tivra.desktop/tmux.sock").string());
  }
  // A path longer than a unix socket can hold gets a stable short stand-in.
  const fs::path longp = "/" + std::string(120, 'a') + "/tmux.sock";
  const fs::path fitted = fit_socket_path(longp);
  EXPECT_LE(fitted.string().size(), kMaxSocketPathBytes);
  EXPECT_EQ(fitted, fit_socket_path(longp));
  EXPECT_NE(fitted, fit_socket_path("/" + std::string(121, 'a') + "/tmux.sock"));
  EXPECT_EQ(fit_socket_path("/short/tmux.sock"), fs::path("/short/tmux.sock"));
  const bool stand_in_dir_was_there = fs::exists(fitted.parent_path());
  {
    EnvVar sock("TIVRA_TMUX_SOCKET", longp.c_str());
    EXPECT_EQ(tmux_socket_args()[1], fitted.string());
    struct stat st {};
    ASSERT_EQ(::stat(fitted.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    // A test-only seam: without the test gate the override is ignored.
    EnvVar bin("TIVRA_TMUX_BIN", "/opt/fake/tmux");
    for (const char* gate : {static_cast<const char*>(nullptr), "0", "true", " 1"}) {
      EnvVar off("TIVRA_GATE_TEST_PATHS", gate);
      EXPECT_NE(tmux_bin(), "/opt/fake/tmux") << (gate ? gate : "unset");
    }
    EnvVar on("TIVRA_GATE_TEST_PATHS", "1");
    EXPECT_EQ(tmux_bin(), "/opt/fake/tmux");
  }
  if (!stand_in_dir_was_there) fs::remove_all(fitted.parent_path());
}

TEST(TivWindows, BareShellsListingAndLiveness) {
  for (const char* s : {"-zsh", "--bash", "ZSH", " login ", "Tcsh", "sh", "fish"}) EXPECT_TRUE(pane_command_is_bare_shell(s)) << s;
  for (const char* s : {"", "-", "zsh5", "sudo", "tmux", "claude", "node"}) EXPECT_FALSE(pane_command_is_bare_shell(s)) << s;

  EXPECT_EQ(parse_tiv_listing("3\t@7\t1\n+4\t@8\t 1\n5\t@9\n6\t@10\t0\n7\t11\t1\nx\t@12\t1\n\n"),
            (std::vector<TivWindow>{{3, "@7"}, {4, "@8"}}));
  EXPECT_TRUE(parse_tiv_listing("0\t@1\t\n").empty());
  EXPECT_TRUE(parse_tiv_listing("0\t@1\t1\t1\n").empty()) << "a raw window is never a tiv tab";
  EXPECT_EQ(parse_tiv_listing("0\t@1\t1\t\n"), (std::vector<TivWindow>{{0, "@1"}}));

  const std::string m = "~m~";
  EXPECT_EQ(liveness_of_pane_commands("zsh~m~\nnode~m~\n", m), TivLiveness::Live);
  EXPECT_EQ(liveness_of_pane_commands("zsh~m~\n-bash~m~\n", m), TivLiveness::BareShell);
  EXPECT_EQ(liveness_of_pane_commands(" ~m~\n", m), TivLiveness::NoAnswer);
  // One program whose name holds a line feed and a shell's name is no shell.
  EXPECT_EQ(liveness_of_pane_commands("zsh\nzsh~m~\n", m), TivLiveness::Live);
  EXPECT_EQ(liveness_of_pane_commands("zsh\nzsh\n", m), TivLiveness::NoAnswer) << "not the format: no answer";
}

TEST(TivGuards, GraceAttemptsAndAddCapOnAMonotonicClock) {
  using namespace std::chrono;
  auto t = steady_clock::time_point{} + hours(1);
  set_tiv_clock([&t] { return t; });
  reset_tiv_guards_for_tests();

  EXPECT_FALSE(tiv_window_in_grace("@1"));
  EXPECT_FALSE(note_gave_up_once("@1"));
  mark_tiv_window_seeded("@1", false);
  t += seconds(44);
  EXPECT_TRUE(tiv_window_in_grace("@1"));
  t += seconds(1);
  EXPECT_FALSE(tiv_window_in_grace("@1"));
  for (int i = 0; i < 3; ++i) mark_tiv_window_seeded("@1", true);
  EXPECT_EQ(tiv_window_attempts("@1"), 3u);
  EXPECT_TRUE(note_gave_up_once("@1"));
  EXPECT_FALSE(note_gave_up_once("@1"));
  mark_tiv_window_seeded("@1", false);
  EXPECT_EQ(tiv_window_attempts("@1"), 0u);
  EXPECT_TRUE(note_gave_up_once("@1"));

  // The map is emptied by the first mark that finds more than 256 records.
  reset_tiv_guards_for_tests();
  for (int i = 0; i < 256; ++i) mark_tiv_window_seeded("@" + std::to_string(i), false);
  mark_tiv_window_seeded("@0", false);
  EXPECT_EQ(tiv_window_records_for_tests(), 256u);
  mark_tiv_window_seeded("@x", false);
  EXPECT_EQ(tiv_window_records_for_tests(), 257u);
  mark_tiv_window_seeded("@y", false);
  EXPECT_EQ(tiv_window_records_for_tests(), 1u);

  EXPECT_FALSE(tiv_add_recent());
  note_tiv_window_added();
  note_tiv_window_added();
  EXPECT_TRUE(tiv_add_recent());
  EXPECT_FALSE(tiv_add_capped());
  note_tiv_window_added();
  EXPECT_TRUE(tiv_add_capped());
  t += seconds(45);
  EXPECT_FALSE(tiv_add_recent());
  EXPECT_TRUE(note_tiv_add_capped_once());
  EXPECT_FALSE(note_tiv_add_capped_once());
  reset_tiv_add_guard();
  EXPECT_FALSE(tiv_add_capped());
  EXPECT_TRUE(note_tiv_add_capped_once());
  set_tiv_clock(nullptr);
}

TEST(TabsFile, ExactPrettyJsonAndLenientReading) {
  persist::PersistedTabs tabs{"mobile",
                              {{0, "main", false, std::string("0123abcd"), "/w", "2026-01-01T00:00:00Z"},
                               {3, "raw tab", true, std::nullopt, "", "2026-01-01T00:00:00Z"},
                               {5, "notes", false, std::nullopt, "/w/notes", "2026-01-01T00:00:00Z", true}}};
  const std::string expected = R"({
  "session": "mobile",
  "format": 2,
  "windows": [
    {
      "index": 0,
      "name": "main",
      "raw": false,
      "claude_session_id": "0123abcd",
      "cwd": "/w",
      "saved_ts": "2026-01-01T00:00:00Z"
    },
    {
      "index": 3,
      "name": "raw tab",
      "raw": true,
      "claude_session_id": null,
      "cwd": "",
      "saved_ts": "2026-01-01T00:00:00Z"
    },
    {
      "index": 5,
      "name": "notes",
      "raw": false,
      "claude_session_id": null,
      "cwd": "/w/notes",
      "saved_ts": "2026-01-01T00:00:00Z",
      "waits_for_user": true
    }
  ]
})";
  EXPECT_EQ(persist::tabs_to_json(tabs), expected);
  EXPECT_EQ(persist::tabs_from_json(expected), tabs);
  EXPECT_EQ(persist::tabs_to_json({"mobile", {}}),
            "{\n  \"session\": \"mobile\",\n  \"format\": 2,\n  \"windows\": []\n}");

  auto lenient = persist::tabs_from_json(R"({"windows":[{"name":"n","index":2,"extra":1}],"session":"s","x":[]})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->windows[0], (persist::PersistedWindow{2, "n", false, std::nullopt, "", ""}));
  // A file without the mark, or with an older one, is an earlier version's,
  // and is read whole all the same.
  EXPECT_TRUE(lenient->from_earlier_version);
  EXPECT_TRUE(persist::tabs_from_json(R"({"session":"s","format":1,"windows":[]})")->from_earlier_version);
  EXPECT_FALSE(persist::tabs_from_json(R"({"session":"s","format":3,"windows":[]})")->from_earlier_version);
  EXPECT_FALSE(persist::tabs_from_json(R"({"session":"s","format":"2","windows":[]})"));
  EXPECT_FALSE(persist::tabs_from_json(R"({"session":"s","format":2,"windows":[{"index":1,"name":"n","waits_for_user":1}]})"));
  EXPECT_FALSE(persist::tabs_from_json(R"({"session":"s","windows":[{"index":2}]})"));
  EXPECT_FALSE(persist::tabs_from_json(R"({"windows":[]})"));
  auto typed = persist::tabs_from_json(R"({"session":"s","windows":[3]})");
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("struct PersistedWindow"), std::string::npos);

  const tivra_test::TempDir scratch("term");
  const fs::path& dir = scratch.path();
  const auto file = dir / "sub/tivra-tabs.json";
  ASSERT_TRUE(persist::write_tabs(file, tabs));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*tivra_base::read_file(file), expected);
  EXPECT_EQ(persist::read_tabs(file), tabs);
  EXPECT_EQ(persist::read_tabs(dir / "missing.json"), std::nullopt);

  // After a restore that lost windows, the next write keeps the old file.
  persist::keep_previous_tabs_on_next_write();
  ASSERT_TRUE(persist::write_tabs(file, {"mobile", {}}));
  EXPECT_EQ(*tivra_base::read_file(fs::path(file.string() + ".prev")), expected);
  fs::remove(file.string() + ".prev");
  ASSERT_TRUE(persist::write_tabs(file, tabs));
  EXPECT_FALSE(fs::exists(file.string() + ".prev")) << "kept once, not on every write";
}

TEST(Snapshot, ListingRecords) {
  const std::string m = persist::snapshot_mark();
  EXPECT_NE(m, persist::snapshot_mark()) << "a mark is made afresh for each snapshot";
  EXPECT_EQ(persist::snapshot_format("|"),
            "#{window_index}|#{window_name}|#{pane_pid}|#{@raw}|#{window_id}|#{pid}.#{start_time}|#{@tivra_resume}|"
            "#{@tivra_tiv_tab}|#{@tivra_agent_pane}|#{window_panes}|#{pane_id}|#{pane_current_command}|"
            "#{history_size}|#{cursor_y}|#{@tivra_agent_ran}|#{@tivra_tab_mark}|#{pane_current_path}|");
  // The fields between the resumed session and the folder: tiv tag, agent
  // pane, panes, pane id, command, lines scrolled off, cursor line, agent
  // seen running, the attempt that made it.
  const std::string pane_fields =
      "1" + m + "%4" + m + "1" + m + "%4" + m + "claude" + m + "0" + m + "3" + m + m + "a1b2" + m;
  auto keyed_record = [&](std::string index, std::string name, std::string raw, std::string path, std::string id,
                          std::string server, std::string resumed = "", std::string pane = "") {
    if (pane.empty()) pane = pane_fields;
    return index + m + name + m + "123" + m + raw + m + id + m + server + m + resumed + m + pane + path + m + "\n";
  };
  auto record = [&](std::string index, std::string name, std::string raw, std::string path) {
    return keyed_record(index, name, raw, path, "@" + index, "99.1700000000");
  };
  using W = persist::PersistedWindow;
  struct Case {
    const char* what;
    std::string listing;
    std::vector<W> windows;
  } cases[] = {
      {"two windows", record("0", "main", "", "/w") + record("1", "raw", "1", "/r"),
       {W{0, "main", false, std::nullopt, "/w", "T"}, W{1, "raw", true, std::nullopt, "/r", "T"}}},
      {"an index that does not parse is skipped", record("x", "bad", "", "/b") + record("2", "ok", " 1 ", ""),
       {W{2, "ok", true, std::nullopt, "", "T"}}},
      {"tabs and line feeds stay inside a name", record("3", "a\tb\n4\tc", "", "/w"),
       {W{3, "a\tb\n4\tc", false, std::nullopt, "/w", "T"}}},
      // A folder that reads like another window's line invents none, and is
      // itself left out: it could not be typed on restore.
      {"a folder holding a line feed",
       record("0", "main", "", "/w/x\n5\tevil\t1\t1\t/tmp") + record("1", "b", "", "/b"),
       {W{0, "main", false, std::nullopt, "", "T"}, W{1, "b", false, std::nullopt, "/b", "T"}}},
      {"a folder holding a tab", record("0", "main", "", "/w/a\tb"), {W{0, "main", false, std::nullopt, "", "T"}}},
      {"a folder holding NEL", record("0", "main", "", "/w/\u0085"), {W{0, "main", false, std::nullopt, "", "T"}}},
      {"no windows", "", {}},
  };
  for (const auto& c : cases) {
    auto parsed = persist::parse_snapshot_listing(c.listing, m, "T");
    ASSERT_TRUE(parsed) << c.what;
    EXPECT_EQ(*parsed, c.windows) << c.what;
  }
  // Each window's key comes from the same listing; one without a usable id
  // or server tag has none.
  persist::WindowKeysByIndex keys;
  persist::ResumedByIndex resumed;
  const std::string keyed = keyed_record("0", "a", "", "/a", "@3", "99.1700000000", " aaaa-1111 ") +
                            keyed_record("1", "b", "", "/b", "@4", "") + keyed_record("2", "c", "", "/c", "x", "99.1") +
                            keyed_record("bad", "d", "", "/d", "@5", "99.1", "dddd-1111");
  persist::WindowStatesByIndex states;
  ASSERT_TRUE(persist::parse_snapshot_listing(keyed, m, "T", &keys, &resumed, &states));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.at(0).id, "@3");
  EXPECT_EQ(keys.at(0).server, "99.1700000000");
  EXPECT_EQ(resumed, (persist::ResumedByIndex{{0, "aaaa-1111"}}));
  EXPECT_EQ(states.at(0),
            (persist::WindowState{0, "@3", "a", true, false, "%4", "aaaa-1111", 1, "%4", 123, "claude", 0, 3, false,
                                  "a1b2"}));
  // A number tmux did not give never reads as a fresh shell's.
  states.clear();
  ASSERT_TRUE(persist::parse_snapshot_listing(
      keyed_record("7", "n", "1", "/n", "@9", "", "",
                   m + m + "x" + m + "%9" + m + "-zsh" + m + m + "?" + m + " 1 " + m + m),
      m, "T", nullptr, nullptr, &states));
  EXPECT_EQ(states.at(7),
            (persist::WindowState{7, "@9", "n", false, true, "", "", 0, "%9", 123, "-zsh", -1, -1, true}));
  // Output without the format's shape is no listing to save.
  for (std::string bad : {"0" + m + "main" + m + "\n",                   // fields missing
                          record("0", "main", "", "/w") + "junk",        // text after the records
                          record("0", "main", "", "/w" + m + "extra"),   // a field too many
                          std::string("0\tmain\t123\t\t/w\n")}) {      // another format
    EXPECT_EQ(persist::parse_snapshot_listing(bad, m, "T"), std::nullopt) << bad;
  }
}

// A saved tab's window left before its launch: which window is the tab's,
// whether its agent was started, and whether its shell was used since.
TEST(TabStart, TellsAWindowLeftBeforeItsLaunch) {
  using persist::TabStart;
  const persist::PersistedWindow tiv{3, "api", false, "aaaaaaaa-1111", "/w/api", "T"};
  const persist::PersistedWindow raw{3, "api", true, std::nullopt, "/w/api", "T"};
  const persist::WindowState fresh{3, "@5", "api", true, false, "", "", 1, "%5", 100, "-zsh", 0, 0};
  auto with = [&](auto change) {
    persist::WindowState w = fresh;
    change(w);
    return w;
  };
  struct Case {
    const char* what;
    persist::WindowState window;
    const persist::PersistedWindow& saved;
    TabStart expected;
  } cases[] = {
      {"a fresh shell, tagged", fresh, tiv, TabStart::NeverUsed},
      {"left before its tag, told its conversation", with([](auto& w) { w.tiv = false;
        w.resumed = "aaaaaaaa-1111"; }), tiv, TabStart::NeverUsed},
      // No mark of ours: a shell the user opened in the session, saved
      // under the name tmux gave it.
      {"the user's own window", with([](auto& w) { w.tiv = false; }), tiv, TabStart::UsersWindow},
      {"the user's own window, used", with([](auto& w) { w.tiv = false;
        w.cursor_y = 3; }), tiv, TabStart::UsersWindow},
      {"a raw tab's", with([](auto& w) { w.tiv = false;
        w.raw = true; }), raw, TabStart::NeverUsed},
      {"another name", with([](auto& w) { w.name = "api2"; }), tiv, TabStart::OtherWindow},
      {"another index", with([](auto& w) { w.index = 4; }), tiv, TabStart::OtherWindow},
      {"made raw", with([](auto& w) { w.raw = true; }), tiv, TabStart::OtherWindow},
      {"a tiv tab where a raw one was", fresh, raw, TabStart::OtherWindow},
      // Launched, its agent never seen running: the line reached the shell
      // and started nothing (a folder gone for now, an agent that failed).
      {"launched, its agent never ran", with([](auto& w) { w.agent_pane = "%5"; }), tiv, TabStart::NotRunSince},
      {"launched, a line run since", with([](auto& w) { w.agent_pane = "%5";
        w.cursor_y = 9; }), tiv, TabStart::NotRunSince},
      {"launched, its agent running", with([](auto& w) { w.agent_pane = "%5";
        w.command = "claude"; }), tiv, TabStart::Started},
      {"launched, its agent ran and ended", with([](auto& w) { w.agent_pane = "%5";
        w.agent_ran = true; }), tiv, TabStart::Started},
      {"launched, the user's pane in front", with([](auto& w) { w.agent_pane = "%7";
        w.panes = 2; }), tiv, TabStart::Started},
      {"a program in front", with([](auto& w) { w.command = "claude"; }), tiv, TabStart::Started},
      {"a line was run", with([](auto& w) { w.cursor_y = 2; }), tiv, TabStart::UsedSince},
      {"lines scrolled off", with([](auto& w) { w.history = 40; }), tiv, TabStart::UsedSince},
      {"split", with([](auto& w) { w.panes = 2; }), tiv, TabStart::UsedSince},
      {"numbers tmux did not give", with([](auto& w) { w.cursor_y = -1; }), tiv, TabStart::UsedSince},
  };
  for (const auto& c : cases) EXPECT_EQ(persist::tab_start(c.window, c.saved), c.expected) << c.what;

  // The snapshot keeps such a tab as the file saved it, with the new time,
  // and so a launched one whose agent never ran; a started one is saved
  // from what tmux shows.
  const persist::PersistedTabs before{"mobile",
                                      {tiv,
                                       {4, "web", false, "bbbbbbbb-2222", "/w/web", "T"},
                                       {5, "docs", false, "cccccccc-3333", "/w/docs", "T"},
                                       {6, "ops", false, "dddddddd-4444", "/w/ops", "T"}}};
  const std::vector<persist::PersistedWindow> listed{{3, "api", false, std::nullopt, "/home/u", "N"},
                                                     {4, "web", false, std::nullopt, "/w/web", "N"},
                                                     {5, "docs", false, std::nullopt, "/home/u", "N"},
                                                     {6, "ops", false, std::nullopt, "/home/u", "N"}};
  const persist::WindowStatesByIndex states{
      {3, fresh},
      {4, with([](auto& w) { w.index = 4;
        w.name = "web";
        w.agent_pane = "%6"; })},
      {5, with([](auto& w) { w.index = 5;
        w.name = "docs";
        w.cursor_y = 3; })},
      {6, with([](auto& w) { w.index = 6;
        w.name = "ops";
        w.agent_pane = "%5"; })}};
  const auto kept = persist::tabs_waiting_for_their_agent(listed, states, before);
  EXPECT_EQ(kept, (std::map<std::int64_t, persist::PersistedWindow>{
                      {3, {3, "api", false, "aaaaaaaa-1111", "/w/api", "N"}},
                      {5, {5, "docs", false, "cccccccc-3333", "/w/docs", "N"}},
                      {6, {6, "ops", false, "dddddddd-4444", "/w/ops", "N"}}}));
}

// A window that an attempt to make a tab made after all (tmux did not
// answer in time) is told by the attempt's own mark alone: on the window
// when the list ran, in its shell's environment when the list was cut
// right after a new-window, and for a new session's window cut so, by a
// bare shell started within the attempt's own time. A user's window, at
// any index and under any name, never is.
TEST(TabMarks, AWindowIsAnAttemptsOnlyByItsMark) {
  const TabAttempt by_new_window{"m1", true, 1000, 1004};
  const TabAttempt by_new_session{"m2", false, 1000, 1004};
  // As the attempt's command list leaves it when it runs whole.
  const persist::WindowState made{3, "@5", "api", true, false, "%5", "", 1, "%5", 100, "-zsh", 0, 0, false, "m1"};
  auto with = [&](auto change) {
    persist::WindowState w = made;
    change(w);
    return w;
  };
  // Cut right after the making: no mark of ours on the window.
  auto cut = [&](std::optional<std::string> shell_mark, std::optional<std::int64_t> started) {
    return with([&](auto& w) {
      w.tiv = false;
      w.agent_pane.clear();
      w.tab_mark.clear();
      w.shell_mark = shell_mark;
      w.shell_started = started;
    });
  };
  struct Case {
    const char* what;
    persist::WindowState window;
    const TabAttempt& attempt;
    bool made_by;
  } cases[] = {
      {"made whole", made, by_new_window, true},
      {"made whole, moved and renamed since", with([](auto& w) { w.index = 7;
        w.name = "web"; }), by_new_window, true},
      {"made whole by another attempt", with([](auto& w) { w.tab_mark = "m9"; }), by_new_window, false},
      {"made by an earlier start, tagged", with([](auto& w) { w.tab_mark.clear(); }), by_new_window, false},
      {"cut after the making", cut("m1", 1001), by_new_window, true},
      {"cut after another attempt's making", cut("m9", 1001), by_new_window, false},
      {"the user's shell, opened during the call", cut(std::nullopt, 1002), by_new_window, false},
      {"a shell whose facts could not be read", cut(std::nullopt, std::nullopt), by_new_window, false},
      {"a new session's window, made whole", with([](auto& w) { w.tab_mark = "m2"; }), by_new_session, true},
      {"a new session's window, cut", cut(std::nullopt, 1001), by_new_session, true},
      {"a shell started after the attempt", cut(std::nullopt, 1010), by_new_session, false},
      {"a shell started before it", cut(std::nullopt, 990), by_new_session, false},
      {"a shell another attempt marked", cut("m1", 1001), by_new_session, false},
  };
  for (const auto& c : cases) EXPECT_EQ(window_made_by(c.window, c.attempt), c.made_by) << c.what;

  // A saved tab tmux did not answer for is the window one of its
  // unanswered attempts made; an attempt tmux answered made none that
  // stayed.
  const persist::PersistedWindow saved{3, "api", false, "aaaaaaaa-1111", "/w/api", "T"};
  const persist::UnmadeTab unanswered{saved, {by_new_session, by_new_window}};
  const persist::UnmadeTab answered{saved, {}};
  EXPECT_TRUE(persist::window_is_unmade_tab(made, unanswered));
  EXPECT_TRUE(persist::window_is_unmade_tab(cut("m1", 1001), unanswered));
  EXPECT_FALSE(persist::window_is_unmade_tab(cut(std::nullopt, 1020), unanswered)) << "the user's shell at the tab's index";
  EXPECT_FALSE(persist::window_is_unmade_tab(made, answered));
}

// Right before a launch line is typed into such a window: its pane must
// show nothing but the prompt its shell drew when it started.
TEST(TabStart, APaneShowingOnlyItsPromptIsTheOnlyOneTypedInto) {
  const auto look = persist::parse_pane_look("%5\t@3\t1\t-zsh\t0\t0\t1700000002\t\t4242\n");
  ASSERT_TRUE(look);
  const persist::PaneLook fresh{"%5", "@3", 1, "-zsh", 0, 0, 1700000002, "", 4242};
  EXPECT_EQ(*look, fresh);
  for (const char* bad : {"", "%5\t@3\t1\t-zsh\t0\t0\t1700000002\t\n", "%5\t@3\tx\t-zsh\t0\t0\t1\t\t4\n",
                          "%5\t@3\t1\t-zsh\t0\t0\t1\t\t4\n%6\t@3\t1\tsh\t0\t0\t1\t\t5\n"})
    EXPECT_EQ(persist::parse_pane_look(bad), std::nullopt) << bad;
  const std::int64_t started = 1700000000;
  auto with = [&](auto change) {
    persist::PaneLook p = fresh;
    change(p);
    return p;
  };
  struct Case {
    const char* what;
    persist::PaneLook pane;
    std::optional<std::int64_t> started;
    bool untouched;
  } cases[] = {
      {"its prompt, drawn as the shell started", fresh, started, true},
      {"a prompt drawn slowly", with([](auto& p) { p.activity = 1700000005; }), started, true},
      {"a key typed, or the screen cleared, after the start",
       with([](auto& p) { p.activity = 1700000006; }), started, false},
      {"the shell's start unknown", fresh, std::nullopt, false},
      {"another pane", with([](auto& p) { p.pane_id = "%6"; }), started, false},
      {"another window", with([](auto& p) { p.window_id = "@4"; }), started, false},
      {"split", with([](auto& p) { p.panes = 2; }), started, false},
      {"launched meanwhile", with([](auto& p) { p.agent_pane = "%5"; }), started, false},
      {"a program in front", with([](auto& p) { p.command = "vim"; }), started, false},
      {"a line was run", with([](auto& p) { p.cursor_y = 1; }), started, false},
      {"lines scrolled off", with([](auto& p) { p.history = 1; }), started, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(persist::shell_shows_only_its_prompt(c.pane, "%5", "@3", c.started), c.untouched) << c.what;
}

// The agent names a project folder by turning every character outside
// A-Z, a-z and 0-9 into "-" (one for each UTF-16 unit it counts).
TEST(Transcripts, ProjectFolderNamesAreTheAgents) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/a/my project", "-Users-a-my-project"},
      {"/home/u/code/my_app", "-home-u-code-my-app"},
      {"/srv/site.io", "-srv-site-io"},
      {"/w/caf\u00e9", "-w-caf-"},
      {"/w/\U0001F600x", "-w---x"},
      {"/w/a-b~c", "-w-a-b-c"},
  };
  for (const auto& [cwd, name] : cases) EXPECT_EQ(persist::project_folder_name(cwd), name) << cwd;
  EXPECT_EQ(persist::legacy_project_folder_name(" /Users/a/x.y_z "), "-Users-a-x.y_z");
}

// The agents run with the gated folder as their configuration folder, so
// their transcripts are there once it has a projects folder; the earlier
// folder name is still looked in.
TEST(Transcripts, GatedProjectsFirstAndTheEarlierNameAsFallback) {
  const tivra_test::TempDir scratch("term");
  const fs::path& dir = scratch.path();
  EnvVar projects("TIVRA_CLAUDE_PROJECTS_DIR", (dir / "plain").c_str());
  EnvVar gated("TIVRA_RIDE1_CONFIG_DIR", (dir / "gated").c_str());
  const std::string plain_id = "aaaaaaaa-0000-0000-0000-00000000000a";
  const std::string gated_id = "bbbbbbbb-0000-0000-0000-00000000000b";
  fs::create_directories(dir / "plain/-w-my-app");
  std::ofstream(dir / "plain/-w-my-app" / (plain_id + ".jsonl")) << "{\"type\":\"user\"}\n";
  EXPECT_EQ(persist::resolve_resume_id("/w/my_app"), plain_id) << "no gated projects folder yet";

  fs::create_directories(dir / "gated/projects/-w-my_app");  // the earlier name
  std::ofstream(dir / "gated/projects/-w-my_app" / (gated_id + ".jsonl")) << "{\"type\":\"user\"}\n";
  EXPECT_EQ(persist::resolve_resume_id("/w/my_app"), gated_id) << "never a plain session the gated agent lacks";
  EXPECT_TRUE(persist::resume_id_still_resolves("/w/my_app", gated_id));
  EXPECT_FALSE(persist::resume_id_still_resolves("/w/my_app", plain_id));
  EXPECT_FALSE(persist::resume_id_still_resolves("/w/my_app", "../-w-my_app/" + gated_id));
}

TEST(Transcripts, NewestRealSessionAndResumeId) {
  const tivra_test::TempDir scratch("term");
  const fs::path& dir = scratch.path();
  EnvVar projects("TIVRA_CLAUDE_PROJECTS_DIR", dir.c_str());
  EnvVar gated("TIVRA_RIDE1_CONFIG_DIR", (dir / "no-gated-folder").c_str());

  const auto proj = dir / "-w-p";
  fs::create_directories(proj);
  auto write = [&](const std::string& name, const std::string& text, int age_s) {
    std::ofstream(proj / name) << text;
    fs::last_write_time(proj / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  };
  write("aaaaaaaa-0000-0000-0000-000000000001.jsonl", "{\"type\":\"user\",\"message\":\"hi\"}\n", 100);
  write("bbbbbbbb-0000-0000-0000-000000000002.jsonl", "{\"type\":\"summary\"}\nnot json\n", 10);
  // A user line only beyond the first 256 KiB does not count.
  write("cccccccc-0000-0000-0000-000000000003.jsonl",
        "{\"type\":\"summary\",\"pad\":\"" + std::string(300 * 1024, 'x') + "\"}\n{\"type\":\"user\"}\n", 5);
  write("notes.txt", "{\"type\":\"user\"}\n", 1);
  EXPECT_EQ(persist::resolve_resume_id("/w/p"), "aaaaaaaa-0000-0000-0000-000000000001");
  EXPECT_TRUE(persist::resume_id_still_resolves("/w/p", "aaaaaaaa-0000-0000-0000-000000000001"));
  EXPECT_FALSE(persist::resume_id_still_resolves("/w/p", "ffffffff"));
  EXPECT_EQ(persist::newest_real_session_in_dir(proj, {proj / "aaaaaaaa-0000-0000-0000-000000000001.jsonl"}),
            std::nullopt);

  write("abc_defg.jsonl", "{\"type\":\"user\"}\n", 0);  // newest, but not an id
  EXPECT_EQ(persist::resolve_resume_id("/w/p"), std::nullopt);
  EXPECT_EQ(persist::resolve_resume_id("  "), std::nullopt);
  EXPECT_EQ(persist::resolve_resume_id("/nowhere"), std::nullopt);
}

// Tabs restored in one folder keep the conversations the restore started
// in them until their windows show another; a window that falls back never
// takes a transcript recording another folder of the same project folder
// ("my app" and "my_app" are both "-w-my-app").
TEST(Transcripts, EachWindowKeepsItsOwnConversation) {
  const tivra_test::TempDir scratch("term");
  const fs::path& dir = scratch.path();
  EnvVar projects("TIVRA_CLAUDE_PROJECTS_DIR", (dir / "plain").c_str());
  EnvVar gated("TIVRA_RIDE1_CONFIG_DIR", (dir / "gated").c_str());
  int age = 100;
  auto session = [&](const std::string& folder, const std::string& id, const std::string& cwd) {
    const auto p = dir / "gated/projects" / folder / (id + ".jsonl");
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "{\"type\":\"user\",\"cwd\":\"" << cwd << "\",\"message\":{\"content\":\"hi\"}}\n";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age -= 10));
    return p;
  };
  const std::string a = "aaaaaaaa-0000-4000-8000-00000000000a", b = "bbbbbbbb-0000-4000-8000-00000000000b",
                    c = "cccccccc-0000-4000-8000-00000000000c", d = "dddddddd-0000-4000-8000-00000000000d",
                    e = "eeeeeeee-0000-4000-8000-00000000000e";
  session("-w-code", a, "/w/code");
  session("-w-code", b, "/w/code");  // newer
  session("-w-my-app", c, "/w/my app");
  session("-w-my-app", d, "/w/my_app");  // newer
  const std::string server = "10.1700000000";
  using rpc_engine::tab_title::WindowKey;
  auto seat = [&](std::string cwd, std::string id, std::string resumed) {
    return persist::ResumeSeat{std::move(cwd), WindowKey{std::move(id), server}, std::move(resumed)};
  };
  using Ids = std::vector<std::optional<std::string>>;
  // Nothing typed since the restore: the hook's map has no entry of this
  // server. Each window keeps what it resumed, whatever is newest.
  EXPECT_EQ(persist::resume_ids_for({seat("/w/code", "@0", a), seat("/w/code", "@1", b)}), (Ids{a, b}));
  EXPECT_EQ(persist::resume_ids_for({seat("/w/code", "@0", ""), seat("/w/code", "@1", a)}), (Ids{b, a}))
      << "a window that resumed nothing never takes another's";
  EXPECT_EQ(persist::resume_ids_for({seat("/w/my app", "@0", ""), seat("/w/my_app", "@1", "")}), (Ids{c, d}));
  EXPECT_EQ(persist::resume_ids_for({seat("/w/my_app", "@0", ""), seat("/w/my app", "@1", "")}), (Ids{d, c}));
  EXPECT_EQ(persist::resume_ids_for({seat("/w/my app", "@0", d)}), (Ids{d}))
      << "what the window itself resumed stays its own";
  EXPECT_EQ(persist::resume_ids_for({seat("/w/code", "@0", "ffffffff-0000-4000-8000-00000000000f")}), (Ids{b}))
      << "a resumed conversation whose transcript is gone";

  // Once the window shows another conversation (the hook's map, on this
  // server), that one is its own; an entry of another server changes nothing.
  const auto pe = session("-w-code", e, "/w/code");
  std::ofstream(dir / "gated/tivra-pane-sessions.json")
      << "{\"@0\":{\"transcript_path\":\"" << pe.string() << "\",\"server\":\"" << server << "\"},"
      << "\"@1\":{\"transcript_path\":\"" << pe.string() << "x\",\"server\":\"9.1600000000\"}}";
  EXPECT_EQ(persist::resume_ids_for({seat("/w/code", "@0", a), seat("/w/code", "@1", b)}), (Ids{e, b}));
}

// tmux numbers windows from @0 again on a new server: an ask posted before
// the window's server started was another window's.
TEST(NativeCards, AnAskOlderThanTheWindowsServerIsNotItsOwn) {
  // A server started 2023-11-14T22:13:20Z.
  struct Case {
    const char* created;
    const char* server;
    bool predates;
  } cases[] = {
      {"2023-11-14T22:13:19+00:00", "77.1700000000", true},
      {"2023-11-13T00:00:00+00:00", "77.1700000000", true},
      {"2023-11-14T22:13:20+00:00", "77.1700000000", false},  // the same second: kept
      {"2023-11-15T08:00:00+00:00", "77.1700000000", false},
      {"not a time at all", "77.1700000000", false},
      {"2023-11-14T22:13:19+00:00", "", false},  // a server that gave no tag
      {"2023-11-14T22:13:19+00:00", "77.x", false},
  };
  for (const auto& c : cases) {
    tivra_ask_store::AskRecord ask;
    ask.created_ts = c.created;
    EXPECT_EQ(ask_predates_server(ask, c.server), c.predates) << c.created << " / " << c.server;
  }
  // An ask that names its server is judged by it, not by its time.
  tivra_ask_store::AskRecord tagged;
  tagged.created_ts = "2023-11-14T22:13:19+00:00";
  tagged.tmux_server = "77.1700000000";
  EXPECT_FALSE(ask_predates_server(tagged, "77.1700000000"));
  tagged.created_ts = "2023-11-15T08:00:00+00:00";
  EXPECT_TRUE(ask_predates_server(tagged, "78.1700000400"));
}

namespace {

// Panes as the agent draws its permission menus (in a box, or under a rule)
// below what it printed earlier.
const std::string kRmUnderAgentsQuestion =
    "⏺ The build folder is stale.\n"
    "\n"
    "  Would you like me to remove it and rebuild?\n"
    "\n"
    "> yes\n"
    "\n"
    "⏺ Bash(rm -rf dist)\n"
    "\n"
    "────────────────────────────────────────────\n"
    " Bash command\n"
    "\n"
    "   rm -rf dist\n"
    "   Remove the stale build output\n"
    "\n"
    " Do you want to proceed?\n"
    " ❯ 1. Yes\n"
    "   2. Yes, and don't ask again for rm commands in /home/u/app\n"
    "   3. No, and tell Claude what to do differently (esc)\n"
    "\n";

const std::string kRmUnderAFilesLine =
    "⏺ Read(notes.txt)\n"
    "  ⎿  # Release notes\n"
    "     Do you want to keep the old cache around?\n"
    "     Delete it after the release.\n"
    "\n"
    "╭──────────────────────────────────────╮\n"
    "│ Bash command                         │\n"
    "│                                      │\n"
    "│   rm -rf dist                        │\n"
    "│                                      │\n"
    "│ Do you want to proceed?              │\n"
    "│ ❯ 1. Yes                             │\n"
    "│   2. No                              │\n"
    "╰──────────────────────────────────────╯\n"
    "  Enter to select · ↑↓ to navigate · Esc to cancel\n";

}  // namespace

// A native card's question is the menu's own, from the block the menu is
// drawn in: never a line the agent or a file printed above it or below it.
TEST(NativeCards, TheQuestionIsTheMenusOwn) {
  struct Case {
    const char* what;
    std::string pane;
    std::string question;
  } cases[] = {
      {"under the agent's own question", kRmUnderAgentsQuestion, "Do you want to proceed?"},
      {"under a file's line", kRmUnderAFilesLine, "Do you want to proceed?"},
      {"a plain menu", "Do you want to run the tests?\n❯ 1. Yes\n  2. No\n", "Do you want to run the tests?"},
      {"a gap under the question, text in the plan",
       "⏺ Would you like me to start?\n\n──────────\n Ready to code?\n\n Here is Claude's plan:\n╌╌╌╌╌╌\n"
       " Would you like a test first?\n╌╌╌╌╌╌\n\n Would you like to proceed?\n\n ❯ 1. Yes\n   2. No, keep planning\n",
       "Would you like to proceed?"},
      {"a wrapped question",
       "──────────\n Edit file\n\n Do you want to make this edit to\n very_long_module_name.ts?\n ❯ 1. Yes\n   2. No\n",
       "Do you want to make this edit to very_long_module_name.ts?"},
      {"a wrapped question in a box",
       "╭──────────────────────────╮\n│ Do you want to make this │\n│ edit to a.ts?            │\n│ ❯ 1. Yes │\n│   2. No  │\n",
       "Do you want to make this edit to a.ts?"},
      // With no question of its own, the block's lowest content line.
      {"no question, in a box",
       "  Would you like me to remove it?\n\n╭──────────────╮\n│ rm -rf dist  │\n│ ❯ 1. Yes     │\n│   2. No      │\n"
       "╰──────────────╯\n",
       "rm -rf dist"},
      {"no question, under a rule",
       "  Would you like me to remove it?\n\n──────────\n Bash command\n\n   rm -rf dist\n\n ❯ 1. Yes\n   2. No\n",
       "rm -rf dist"},
      {"no question, descriptions under the options",
       "  Would you like me to go on?\n──────────\n Pick one\n ❯ 1. Yes\n      Run it now\n   2. No\n      Skip it\n",
       "Pick one"},
      // Nothing drawn around the menu: the agent's paragraph a blank line
      // above may be anyone's, and a closed box above bounds nothing.
      {"no question, nothing drawn", "Would you like me to remove it?\n\n❯ 1. Yes\n  2. No\n", ""},
      {"no question, below a closed box",
       "╭─────╮\n│ hi  │\n╰─────╯\n Would you like me to remove it?\n\n ❯ 1. Yes\n   2. No\n", ""},
  };
  for (const auto& c : cases) {
    const auto search = rpc_engine::pane_parser::detect_pane_prompt_options_with_reason(c.pane);
    ASSERT_EQ(search.reason, "active-prompt") << c.what << ": " << search.detail;
    EXPECT_EQ(native_question(c.pane, search.top_option_line), c.question) << c.what;
  }

  // The card itself: tapping Yes on it answers the rm -rf menu's question.
  const tivra_test::TempDir scratch("native");
  EnvVar home("HOME", scratch.path().c_str());
  EnvVar store("TIVRA_KELN_ASK_DB", (scratch.path() / "none.sqlite3").c_str());
  EnvVar grade("TIVRA_NATIVE_GRADE_DISABLE", "1");
  for (const auto* pane : {&kRmUnderAgentsQuestion, &kRmUnderAFilesLine}) {
    const auto card = native_pending_prompt(rpc_engine::tab_title::WindowKey{"@5", "1.1"}, 1, *pane, false);
    ASSERT_TRUE(card.is_object()) << card.dump();
    EXPECT_EQ(card["intent"], std::string("Do you want to proceed?")) << card.dump();
  }
  reset_native_cards_for_tests();
}

// The agent's pane of a window: the one recorded at launch while it is
// there; with no record, the only one or else the oldest; with a record
// whose pane is gone, none.
TEST(AgentPane, FromTheWindowsPaneListing) {
  struct Case {
    const char* what;
    std::string listing;
    std::optional<AgentPane> pane;
  } cases[] = {
      {"the recorded pane", "%4\t40\t%7\n%7\t70\t%7\n", AgentPane{"%7", 70}},
      {"one pane, no record", "%3\t30\t\n", AgentPane{"%3", 30}},
      {"one pane left, the recorded pane closed", "%3\t30\t%1\n", std::nullopt},
      {"split, no record: the oldest", "%12\t120\t\n%9\t90\t\n", AgentPane{"%9", 90}},
      {"split, the recorded pane closed", "%12\t120\t%2\n%9\t90\t%2\n", std::nullopt},
      {"nothing readable", "x\ty\n\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_pane_in_listing(c.listing), c.pane) << c.what;
}
