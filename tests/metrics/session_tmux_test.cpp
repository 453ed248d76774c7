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
};

TEST(SessionContextTmux, RealPane) {
  TmuxSandbox t;
  ASSERT_TRUE(t.tmux({"new-session", "-d", "-s", "metricsctx", "-c", t.work.string(), "sleep 120"}));
  ASSERT_TRUE(t.tmux({"new-window", "-t", "metricsctx:1", "-c", t.work.string(), "sleep 120"}));
  // The agent's folder for "<dir>/my work": every "/" and space a "-".
  std::string encoded = t.work.string();
  for (char& c : encoded)
    if (c == '/' || c == ' ') c = '-';
  // Only a session with a user prompt counts (scratch runs have none).
  write_file(t.projects / encoded / "sess-1.jsonl",
             R"({"type":"user","message":{"content":"check the usage"}})" "\n"
             R"({"type":"assistant","message":{"model":"claude-sonnet-4-6","usage":{"input_tokens":50000}}})" "\n");

  Json j = ok("metrics.sessionContext", Json{{"window", " 1 "}});
  EXPECT_EQ(j["found"], true) << j.dump();
  EXPECT_EQ(j["tokens_used"], 50000);
  EXPECT_DOUBLE_EQ(j["pct_used"].get<double>(), 25.0);
  EXPECT_EQ(j["session_id"], "sess-1");

  j = ok("metrics.sessionContext", Json{{"window", 7}});
  EXPECT_EQ(j, Json::parse(R"({"window":7,"found":false,"error":"no tmux pane for metricsctx:7"})"));

  fs::remove_all(t.projects);
  j = ok("metrics.sessionContext", Json{{"window", 1}});
  EXPECT_EQ(j["error"], "no Claude session JSONL for this window yet");
}

}  // namespace
}  // namespace metrics_test
