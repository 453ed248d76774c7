#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tivra_base/process.hpp"
#include "tivra_hook/kill_switch.hpp"
#include "tivra_test/temp_dir.hpp"
#include "tivra_hook/tabs.hpp"

namespace tivra_ride1_hook {
namespace {

// Lines that start the agent in the background, and whether real bash
// can run them here with a stand-in agent (no tmux, screen or sudo, no
// absolute path to the agent).
struct SpawnLine {
  const char* line;
  bool runs_here;
};
const SpawnLine kSpawnLines[] = {
    {"tmux new-window 'claude -p hi'", false},
    {"tmux new-session -d -s x claude", false},
    {"screen -dm claude", false},
    {"nohup claude --resume abc", true},
    {"setsid claude", true},
    {"claude -p 'do it' &", true},
    {"FOO=1 env claude -p x &", true},
    {"bash -c \"claude -p x &\"", true},
    {"CLAUDE_AUTONOMOUS_ID=7 claude -p x", true},
    {"/usr/local/bin/claude -p x &", false},
    // Read as the commands run: through runners, quoted, in scripts handed
    // to shells, in a substitution, from a here-document.
    {"timeout 3600 claude -p 'fix it' &", true},
    {"nice -n 10 claude -p x &", true},
    {"\"claude\" -p x &", true},
    {"c\\laude -p x &", true},
    {"sh -c 'claude -p x' &", true},
    {"sudo -u me env A=1 claude -p x &", false},
    {"ls tasks | xargs -P 4 -n 1 claude -p", true},
    {"echo $(nohup claude -p x)", true},
    {"bash <<'EOF'\nclaude -p x &\nEOF", true},
    {"sh <<< 'claude -p x' &", true},
    // A script printed into a shell's pipe.
    {"echo 'claude -p x' | sh &", true},
    {"printf 'claude -p x\\n' | bash &", true},
    {"echo -e 'ls\\nclaude -p x' | sh &", true},
    {"cat <<'EOF' | sh\nclaude -p x &\nEOF", true},
    {"echo claude -p x | sudo sh &", false},
    // Programs and keywords that run a command of their own: coproc in the
    // background, script and flock (given a string to run or a command),
    // watch, parallel, at (later, apart from the line), npx from the
    // agent's package.
    {"coproc claude -p x", true},
    {"script -qc 'claude -p x' /dev/null &", true},
    {"script -q /dev/null claude -p x &", false},
    {"flock lock claude -p x &", true},
    {"flock lock --command 'claude -p x' &", true},
    {"watch -n 60 claude -p x &", false},
    {"parallel claude -p ::: a b", false},
    {"at now <<< 'claude -p x'", false},
    {"npx @anthropic-ai/claude-code -p x &", false},
    {"npx -y @anthropic-ai/claude-code@latest -p x &", false},
    {"npx -p @anthropic-ai/claude-code claude -p x &", false},
    // What other programs start: tmux's commands and the keys it types
    // into a pane, code that starts the agent without waiting for it, git
    // running an alias, the package tools' run commands, the package's
    // script run by node, a service manager's unit.
    {"tmux new -d 'claude -p hi'", false},
    {"tmux new-session -d -s x 'claude -p hi'", false},
    {"tmux neww 'claude -p hi'", false},
    {"tmux splitw -d claude -p hi", false},
    {"tmux send-keys -t work 'claude -p hi' Enter", false},
    {"tmux -L x new -d \\; send -t x 'claude -p hi' Enter", false},
    {"python3 -c \"import subprocess; subprocess.Popen(['claude', '-p', 'hi'])\"", true},
    {"node -e 'require(\"child_process\").spawn(\"claude\", [\"-p\", \"hi\"], {stdio: \"ignore\"})'", true},
    {"perl -e 'exec \"claude -p hi &\"'", true},
    {"git -c alias.c='!claude -p hi' c &", true},
    {"pnpm dlx @anthropic-ai/claude-code -p hi &", false},
    {"bunx @anthropic-ai/claude-code -p hi &", false},
    {"npm exec -- @anthropic-ai/claude-code -p hi &", false},
    {"yarn dlx @anthropic-ai/claude-code -p hi &", false},
    {"node node_modules/@anthropic-ai/claude-code/cli.js -p hi &", true},
    {"systemd-run --user claude -p hi", false},
    // A list the shell runs in the background as a whole.
    {"{ claude -p x; } &", true},
    {"(cd . && claude -p x) &", true},
    {"claude -p x && true &", true},
    {"if true; then claude -p x; fi &", true},
    // tmux by a command's prefix and the keys it types one by one, code
    // given on the line or fed on its input, a runner that detaches, and
    // what another machine runs.
    {"tmux sp -d 'claude -p hi'", false},
    {"tmux send-keys -t dev c l a u d e Space -p Space hi Enter", false},
    {"php -r 'exec(\"claude -p hi > /dev/null &\");'", false},
    {"node -p 'require(\"child_process\").spawn(\"claude\", [\"-p\", \"hi\"], {stdio: \"ignore\"}).pid'", true},
    {"python3 - <<'EOF'\nimport subprocess\nsubprocess.Popen(['claude', '-p', 'hi'])\nEOF", true},
    {"node - <<'EOF'\nrequire('child_process').spawn('claude', ['-p', 'hi'], {stdio: 'ignore'})\nEOF", true},
    {"daemonize /usr/local/bin/claude -p hi", false},
    {"ssh localhost 'claude -p hi &'", false},
    // A compound command a coproc runs, named or not, and a function's body
    // called in the background, as a whole.
    {"coproc C { claude -p x; }", true},
    {"coproc { true; claude -p x; }", true},
    {"coproc C (claude -p x; true)", true},
    {"coproc while true; do claude -p x; break; done", true},
    {"f() { claude -p x; }; f &", true},
    {"function f { claude -p x; }; f &", true},
    {"g() { claude -p x; }; f() { g; }; f | cat &", true},
    {"f() { claude -p x; }; coproc f", true},
    // The shells runuser and sg start.
    {"runuser -u me -- claude -p x &", false},
    {"runuser me -c 'claude -p x &'", false},
    {"sg staff 'claude -p x &'", false},
};

TEST(AgentSpawn, BackgroundLaunchesOfTheAgentAreRecognised) {
  for (const auto& row : kSpawnLines) EXPECT_TRUE(bash_spawns_background_claude(row.line)) << row.line;
}

// Checked against real bash: each such line does run a program named
// claude (a stand-in that leaves a mark), and lines that only name it do not.
TEST(AgentSpawn, RealBashRunsTheAgentOnEachSpawnLine) {
  tivra_test::TempDir dir("spawn-lines");
  const std::filesystem::path agent = dir / "claude";
  std::ofstream(agent) << "#!/bin/sh\ntouch \"$SPAWN_MARK\"\n";
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  // The agent's package as node runs it.
  const std::filesystem::path package = dir / "node_modules" / "@anthropic-ai" / "claude-code";
  std::filesystem::create_directories(package);
  std::ofstream(package / "cli.js") << "require('fs').writeFileSync(process.env.SPAWN_MARK, '');\n";
  auto runs_agent = [&](const std::string& line, bool expected) {
    const std::filesystem::path mark = dir / "ran";
    std::filesystem::remove(mark);
    tivra_base::ProcessSpec bash_run;
    bash_run.argv = {"bash", "-c", line + "\nwait"};
    bash_run.cwd = dir.path();
    bash_run.env_set = {{"PATH", dir.string() + ":/usr/bin:/bin"}, {"SPAWN_MARK", mark.string()}};
    bash_run.deadline = std::chrono::seconds(20);
    EXPECT_TRUE(tivra_base::run_process(bash_run).has_value()) << line;
    // "setsid" may leave the agent to a process of its own: an expected
    // mark is waited for a while.
    for (int i = 0; expected && i < 200 && !std::filesystem::exists(mark); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(mark);
  };
  for (const auto& row : kSpawnLines) {
    if (row.runs_here) {
      EXPECT_TRUE(runs_agent(row.line, true)) << row.line;
    }
  }
  for (const char* line : {"echo claude &", "grep -rn claude . &", "echo claude | grep c &",
                           "echo 'claude -p x' > notes.txt &", "echo 'claude -p x' | cat &",
                           "python3 -c \"print('claude -p hi &')\" &"}) {
    EXPECT_FALSE(runs_agent(line, false)) << line;
    EXPECT_FALSE(bash_spawns_background_claude(line)) << line;
  }
}

TEST(AgentSpawn, ForegroundAndOtherCommandsAreNot) {
  for (const char* cmd : {
           "claude -p hi",
           // An "&" the shell reads as no list's end: quoted, or a redirect.
           "claude -p 'A & B'",
           "claude -p x > log 2>&1",
           "claude -p 'nohup or setsid, then disown'",
           "claude -p x; ls &",
           "echo claude &",
           "claude -p x && make",
           "f() { claude -p x; }; f",
           "f() { true; }; f & claude -p x",
           "coproc C { true; }; claude -p x",
           "bash -lc 'claude -p x'",
           "tmux new-session -s name claude",
           "ls",
           "grep -rn claude src &",
           "timeout 60 claude -p x",
           "flock lock claude -p x",
           "npx @anthropic-ai/claude-code -p x",
           "npx claude-code-helper &",
           // Started and waited for, as in the foreground.
           "python3 -c \"import subprocess; subprocess.run(['claude', '-p', 'hi'])\"",
           "systemd-run --user --wait claude -p hi",
           "node node_modules/@anthropic-ai/claude-code/cli.js -p hi",
           "pnpm dlx @anthropic-ai/claude-code -p hi",
       })
    EXPECT_FALSE(bash_spawns_background_claude(cmd)) << cmd;
}

// A line nested or repeated without end is answered, not followed without
// end: the reading is bounded.
TEST(AgentSpawn, DeepLinesAreAnswered) {
  std::string flat;
  for (int i = 0; i < 20000; ++i) flat += "bash -c ";
  EXPECT_FALSE(bash_spawns_background_claude(flat + "claude"));
  // Past the words a line is read for, the rest is not known: a line
  // naming the agent is read as running it.
  for (int i = 0; i < 80000; ++i) flat += "bash -c ";
  EXPECT_TRUE(bash_spawns_background_claude(flat + "claude"));
  EXPECT_FALSE(bash_spawns_background_claude(flat + "ls"));
  // Too deep to read in full: a line naming the agent is read as running it.
  std::string nested = "claude -p x &";
  for (int i = 0; i < 8; ++i) {
    std::string quoted;
    for (char c : nested) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    nested = "sh -c '" + quoted + "'";
  }
  EXPECT_TRUE(bash_spawns_background_claude(nested));
  std::string subs = "claude -p x &";
  for (int i = 0; i < 5000; ++i) subs = "echo $(" + subs + ")";
  EXPECT_TRUE(bash_spawns_background_claude(subs));
}

// A program named by a variable or a substitution is what running the line
// tells: with the agent named on the line it is read as the agent.
TEST(AgentSpawn, ProgramsMadeByExpansionsAreReadAsTheAgent) {
  for (const char* line : {"c=claude; $c -p x &", "$(echo claude) -p x &", "`echo claude` -p x &"})
    EXPECT_TRUE(bash_spawns_background_claude(line)) << line;
  EXPECT_FALSE(bash_spawns_background_claude("c=ls; $c -la &"));
}

TEST(AgentSpawn, ToolClasses) {
  auto input = [](const char* cmd) { return tivra_base::Json{{"command", cmd}}; };
  EXPECT_TRUE(is_agent_spawn_action("Task", tivra_base::Json::object()));
  EXPECT_TRUE(is_agent_spawn_action("Agent", tivra_base::Json::object()));
  EXPECT_TRUE(is_agent_spawn_action("Bash", input("nohup claude x")));
  EXPECT_FALSE(is_agent_spawn_action("Bash", tivra_base::Json{{"command", 3}}));
  EXPECT_FALSE(is_agent_spawn_action("Write", input("nohup claude x")));
  // A call the agent runs in the background starts what it runs there.
  auto in_background = [](const char* cmd, tivra_base::Json flag) {
    return tivra_base::Json{{"command", cmd}, {"run_in_background", std::move(flag)}};
  };
  EXPECT_TRUE(is_agent_spawn_action("Bash", in_background("claude -p hi", true)));
  EXPECT_TRUE(is_agent_spawn_action("Bash", in_background("cd sub && claude -p 'A & B'", true)));
  EXPECT_FALSE(is_agent_spawn_action("Bash", in_background("claude -p hi", false)));
  EXPECT_FALSE(is_agent_spawn_action("Bash", in_background("make test", true)));
  EXPECT_FALSE(is_agent_spawn_action("Bash", input("claude -p hi")));
}

TEST(TmuxText, DetachFlagAndTilde) {
  EXPECT_TRUE(tmux_is_detached("tmux new-session -ds work claude"));
  EXPECT_TRUE(tmux_is_detached("tmux new-session --detach-ish"));
  EXPECT_FALSE(tmux_is_detached("tmux new-session -s name"));
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(expand_tilde("~/code"), "/home/u/code");
  EXPECT_EQ(expand_tilde("~"), "~");
  EXPECT_EQ(expand_tilde("~bob/x"), "~bob/x");
}

TEST(TmuxText, OneAnswerCarriesTheOptionAndTheWindow) {
  auto a = parse_tmux_answer("1\tmain\t@7\t2\n");
  EXPECT_EQ(a.tiv_option, "1");
  ASSERT_TRUE(a.window);
  EXPECT_EQ(a.window->tmux_session, "main");
  EXPECT_EQ(a.window->window_id, "@7");
  EXPECT_EQ(a.window->window_index, 2);
  EXPECT_FALSE(parse_tmux_answer("\tmain\t\t2\n").window);
  EXPECT_FALSE(parse_tmux_answer("0\tmain\t@7\tx\n").window);
  EXPECT_EQ(parse_tmux_answer("\tmain\t@7\t+3\n").window->window_index, 3);
  EXPECT_EQ(parse_tmux_answer("\tmain\t@7\t3\n").tiv_option, "");
  // The server's tag ties what is kept for the window to its server.
  EXPECT_EQ(parse_tmux_answer("1\tmain\t@7\t2\t4242.1797255497\n").window->server, "4242.1797255497");
  EXPECT_EQ(parse_tmux_answer("1\tmain\t@7\t2\n").window->server, "");
  EXPECT_EQ(parse_tmux_answer("1\tmain\t@7\t2\t4242.\n").window->server, "") << "a tmux without start times";
}

TEST(PaneMap, AgesOutAndKeepsTheNewest) {
  using tivra_base::Json;
  const std::int64_t now = 10'000'000;
  Json map = Json::object();
  for (int i = 0; i < 201; ++i) map["@" + std::to_string(i)] = Json{{"transcript_path", "t"}, {"session_id", ""}, {"ts", now - 1000 + i}};
  map["@old"] = Json{{"transcript_path", "t"}, {"session_id", ""}, {"ts", now - 8 * 86400}};
  map["@bad"] = Json{{"transcript_path", "t"}, {"ts", "x"}};
  Json out = update_pane_map(map, "@5", PaneSession{"/p/s.jsonl", "s", "42.1000"}, now);
  EXPECT_EQ(out.size(), 200u);
  EXPECT_FALSE(out.contains("@old"));
  EXPECT_FALSE(out.contains("@bad"));
  EXPECT_FALSE(out.contains("@0"));
  EXPECT_TRUE(out.contains("@1"));
  EXPECT_EQ(out["@5"]["ts"], now);
  EXPECT_EQ(tivra_base::dump_compact(out["@5"]),
            R"({"transcript_path":"/p/s.jsonl","session_id":"s","server":"42.1000","ts":10000000})");
  EXPECT_EQ(tivra_base::dump_compact(update_pane_map(Json::object(), "@5", PaneSession{"/p/s.jsonl", "s", ""}, now)),
            R"({"@5":{"transcript_path":"/p/s.jsonl","session_id":"s","ts":10000000}})")
      << "no tag when the server is unknown";
}

TEST(PaneMap, OnlyAChangeOrAnAgingEntryIsWritten) {
  using tivra_base::Json;
  const std::int64_t now = 10'000'000;
  auto entry = [](const char* path, const char* session, std::int64_t ts) {
    return Json{{"transcript_path", path}, {"session_id", session}, {"server", "42.1000"}, {"ts", ts}};
  };
  const Json current = Json{{"@5", entry("/p/s.jsonl", "s", now - 60)}, {"@6", entry("/p/o.jsonl", "o", now - 86400)}};
  EXPECT_TRUE(pane_map_is_current(current, "@5", PaneSession{"/p/s.jsonl", "s", "42.1000"}, now));

  Json crowded = current;
  for (int i = 0; i < 200; ++i) crowded["@x" + std::to_string(i)] = entry("t", "", now);
  const struct {
    const char* what;
    Json map;
    const char* window;
    const char* session;
    const char* server = "42.1000";
  } changes[] = {
      {"another window", current, "@7", "s"},
      {"another session", current, "@5", "s2"},
      {"another server (the same id after a restart)", current, "@5", "s", "43.2000"},
      {"an entry without a tag", Json{{"@5", Json{{"transcript_path", "/p/s.jsonl"}, {"session_id", "s"}, {"ts", now}}}},
       "@5", "s"},
      {"an hour-old entry", Json{{"@5", entry("/p/s.jsonl", "s", now - 3600)}}, "@5", "s"},
      {"a time from the future", Json{{"@5", entry("/p/s.jsonl", "s", now + 10)}}, "@5", "s"},
      {"an extra member",
       Json{{"@5", Json{{"transcript_path", "/p/s.jsonl"}, {"session_id", "s"}, {"server", "42.1000"}, {"ts", now}, {"x", 1}}}},
       "@5", "s"},
      {"an entry to age out", Json{{"@5", entry("/p/s.jsonl", "s", now)}, {"@old", entry("t", "", now - 8 * 86400)}},
       "@5", "s"},
      {"more entries than kept", crowded, "@5", "s"},
      {"not an object", Json::array(), "@5", "s"},
  };
  for (const auto& c : changes)
    EXPECT_FALSE(pane_map_is_current(c.map, c.window, PaneSession{"/p/s.jsonl", c.session, c.server}, now)) << c.what;
}

// An entry of an earlier version still holding the turn marks is current
// as it stands: the marks are the journal's now, and no entry is rewritten
// only to drop them.
TEST(PaneMap, AnEntryWithEarlierMarksIsNotRewrittenForThem) {
  using tivra_base::Json;
  const std::int64_t now = 10'000'000;
  const Json map = Json{{"@5", Json{{"transcript_path", "/p/s.jsonl"},
                                    {"session_id", "s"},
                                    {"server", "42.1000"},
                                    {"prompted_at_ms", 9'999'000'000},
                                    {"stopped_at_ms", 9'999'500'000},
                                    {"ts", now - 60}}}};
  EXPECT_TRUE(pane_map_is_current(map, "@5", PaneSession{"/p/s.jsonl", "s", "42.1000"}, now));
  EXPECT_FALSE(pane_map_is_current(map, "@5", PaneSession{"/p/t.jsonl", "s", "42.1000"}, now));
  EXPECT_EQ(tivra_base::dump_compact(update_pane_map(map, "@5", PaneSession{"/p/t.jsonl", "t", "42.1000"}, now)),
            R"({"@5":{"transcript_path":"/p/t.jsonl","session_id":"t","server":"42.1000","ts":10000000}})");
}

// A prompt and a stop each leave one line naming their session and where
// they were made: the window when tmux told it, and the pane from the
// agent's environment, which needs no tmux.
TEST(TurnMarks, ALineNamesItsSessionWindowAndPane) {
  using tivra_base::Json;
  const PaneSession session{"/p/s.jsonl", "s", "42.1000"};
  const WindowIdentity window{"mobile", "@5", 3, "42.1000"};
  const MarkPlace both{window, "%7", 42};
  const MarkPlace pane_only{std::nullopt, "%7", 42};
  const MarkPlace untagged{WindowIdentity{"mobile", "@5", 3, ""}, "", std::nullopt};
  EXPECT_EQ(tivra_base::dump_compact(*turn_mark_line("UserPromptSubmit", session, both, 1'700'000'000'123)),
            R"({"event":"prompt","at_ms":1700000000123,"transcript_path":"/p/s.jsonl","session_id":"s",)"
            R"("server":"42.1000","window_id":"@5","tmux_pid":42,"pane_id":"%7"})");
  EXPECT_EQ(tivra_base::dump_compact(*turn_mark_line("Stop", session, pane_only, 5)),
            R"({"event":"stop","at_ms":5,"transcript_path":"/p/s.jsonl","session_id":"s","tmux_pid":42,"pane_id":"%7"})");
  EXPECT_FALSE(turn_mark_line("PreToolUse", session, both, 5)) << "only a prompt and a stop are marks";
  EXPECT_FALSE(turn_mark_line("Stop", session, untagged, 5)) << "a window of no known server, and no pane";

  // The pane and its server's process come from TMUX_PANE and TMUX.
  const struct {
    const char* tmux;
    const char* pane;
    std::string pane_id;
    std::optional<std::int64_t> pid;
  } envs[] = {
      {"/tmp/tmux-0/default,4242,0", "%3", "%3", 4242},
      {"/tmp/with,comma/sock,77,1", "%12", "%12", 77},
      {"/tmp/sock,x,0", "%3", "", std::nullopt},
      {"/tmp/sock,4242,0", "3", "", std::nullopt},
      {"/tmp/sock,4242,0", "%3a", "", std::nullopt},
  };
  for (const auto& e : envs) {
    ::setenv("TMUX", e.tmux, 1);
    ::setenv("TMUX_PANE", e.pane, 1);
    const MarkPlace place = mark_place_from_environment(std::nullopt);
    EXPECT_EQ(place.pane_id, e.pane_id) << e.tmux << " " << e.pane;
    EXPECT_EQ(place.pane_id.empty() ? std::nullopt : place.tmux_pid, e.pid) << e.tmux << " " << e.pane;
  }
  ::unsetenv("TMUX");
  ::unsetenv("TMUX_PANE");
}

// Hooks of many tabs append at once and none of their lines is lost or
// torn; a journal past its cap is set aside once, and the lines go on in a
// fresh one.
TEST(TurnMarks, EveryLineOfHooksAppendingAtOnceIsKept) {
  using tivra_base::Json;
  tivra_test::TempDir dir("marks");
  const auto journal = dir.path() / "tivra-pane-marks.jsonl";
  std::vector<std::thread> hooks;
  for (int tab = 0; tab < 8; ++tab)
    hooks.emplace_back([&, tab] {
      for (int i = 0; i < 50; ++i)
        append_turn_mark(journal, Json{{"event", i % 2 ? "stop" : "prompt"},
                                       {"at_ms", i},
                                       {"transcript_path", "/p/" + std::to_string(tab) + ".jsonl"},
                                       {"pad", std::string(200, 'x')}});
    });
  for (auto& h : hooks) h.join();
  auto lines_of = [](const std::filesystem::path& p) {
    std::vector<Json> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));  // throws on a torn line
    return out;
  };
  EXPECT_EQ(lines_of(journal).size(), 400u);

  // Past the cap: the next line starts a fresh journal, the full one is
  // set aside whole.
  std::filesystem::resize_file(journal, kTurnMarksCap);
  std::ofstream(journal, std::ios::app) << "\n";
  append_turn_mark(journal, Json{{"event", "stop"}, {"at_ms", 1}, {"transcript_path", "/p/last.jsonl"}});
  ASSERT_EQ(lines_of(journal).size(), 1u);
  EXPECT_EQ(lines_of(journal)[0]["transcript_path"], "/p/last.jsonl");
  EXPECT_TRUE(std::filesystem::exists(journal.string() + ".1"));
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tivra_ride1_hook
