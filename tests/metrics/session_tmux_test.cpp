// Session context for a real pane on a private tmux socket.
#include "rpc_engine/terminal/tmux.hpp"
#include "test_util.hpp"
#include "tivra_base/process.hpp"

namespace metrics_test {
namespace {

struct TmuxSandbox {
  TempDir dir;
  TempDir home;
  fs::path socket = dir.path() / "t.sock";
  fs::path work = dir.path() / "my work";
  fs::path projects = dir.path() / "projects";
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv s{"TIVRA_TMUX_SOCKET", socket.string()};
  ScopedEnv n{"TIVRA_TMUX_SESSION", "metricsctx"};
  ScopedEnv p{"TIVRA_CLAUDE_PROJECTS_DIR", projects.string()};
  ScopedEnv c{"TIVRA_RIDE1_CONFIG_DIR", (dir.path() / "gated").string()};

  TmuxSandbox() { fs::create_directories(work); }
  ~TmuxSandbox() { tmux({"kill-server"}); }

  bool tmux(std::vector<std::string> args) {
    tivra_base::ProcessSpec proc;
    proc.argv = {rpc_engine::terminal::tmux_bin(), "-S", socket.string()};
    proc.argv.insert(proc.argv.end(), args.begin(), args.end());
    proc.deadline = std::chrono::seconds(20);
    auto r = tivra_base::run_process(proc);
    return r && r->success();
  }
  // What tmux prints for the format about the window.
  std::string show(const std::string& window, const std::string& format) {
    tivra_base::ProcessSpec proc;
    proc.argv = {rpc_engine::terminal::tmux_bin(), "-S", socket.string(), "display-message", "-p", "-t", window, format};
    proc.deadline = std::chrono::seconds(20);
    auto r = tivra_base::run_process(proc);
    if (!r || !r->success()) return {};
    std::string out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

fs::path dir_map(const TmuxSandbox& t) { return t.dir.path() / "gated" / "tivra-pane-sessions.json"; }

TEST(SessionContextTmux, RealPane) {
  TmuxSandbox t;
  ASSERT_TRUE(t.tmux({"new-session", "-d", "-s", "metricsctx", "-c", t.work.string(), "sleep 120"}));
  ASSERT_TRUE(t.tmux({"new-window", "-t", "metricsctx:1", "-c", t.work.string(), "sleep 120"}));
  // Where the agent keeps a project's sessions (a folder under the temporary
  // folder would read as a scratch run's).
  const std::string encoded = "-home-me-my-work";
  // Two agents in one folder: window 1's session is the one the hook
  // recorded for it, whichever of the folder's transcripts is newer.
  const std::string transcript_line = R"({"type":"user","message":{"content":"check the usage"}})" "\n";
  write_file(t.projects / encoded / "sess-1.jsonl",
             transcript_line +
                 R"({"type":"assistant","message":{"model":"claude-sonnet-4-6","usage":{"input_tokens":50000}}})" "\n");
  write_file(t.projects / encoded / "sess-2.jsonl",
             transcript_line +
                 R"({"type":"assistant","message":{"model":"claude-sonnet-4-6","usage":{"input_tokens":150000}}})" "\n");
  const std::string id = t.show("metricsctx:1", "#{window_id}");
  const std::string server = t.show("metricsctx:1", "#{pid}.#{start_time}");
  ASSERT_TRUE(id.starts_with('@')) << id;
  write_file(dir_map(t), "{\"" + id + R"(":{"server":")" + server + R"(","transcript_path":")" +
                             (t.projects / encoded / "sess-1.jsonl").string() + "\"}}");

  Json j = ok("metrics.sessionContext", Json{{"window", " 1 "}});
  EXPECT_EQ(j["found"], true) << j.dump();
  EXPECT_EQ(j["tokens_used"], 50000);
  EXPECT_DOUBLE_EQ(j["pct_used"].get<double>(), 25.0);
  EXPECT_EQ(j["session_id"], "sess-1");
  j = ok("metrics.sessionContext", Json{{"window", 2}});
  EXPECT_EQ(j["error"], "no tmux pane for metricsctx:2");
  // Window 0 shares the folder but no session was recorded for it.
  write_file(dir_map(t), "{}");
  j = ok("metrics.sessionContext", Json{{"window", 1}});
  EXPECT_EQ(j["error"], "no Claude session JSONL for this window yet") << "the folder's newest is not the pane's";
  write_file(dir_map(t), "{\"" + id + R"(":{"server":")" + server + R"(","transcript_path":")" +
                             (t.projects / encoded / "sess-1.jsonl").string() + "\"}}");

  j = ok("metrics.sessionContext", Json{{"window", 7}});
  EXPECT_EQ(j, Json::parse(R"({"window":7,"found":false,"error":"no tmux pane for metricsctx:7"})"));

  fs::remove_all(t.projects);
  j = ok("metrics.sessionContext", Json{{"window", 1}});
  EXPECT_EQ(j["error"], "no Claude session JSONL for this window yet");
}

}  // namespace
}  // namespace metrics_test
