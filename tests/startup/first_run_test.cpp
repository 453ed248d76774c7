// End to end: a user's first start of the desktop program on a fresh HOME,
// under a private X server. The first-run setup finds Python and tmux,
// adopts the agent program (a fake on PATH), installs the memory server from
// the build's packed resources, registers the approval hook; the agent in
// the first tab then runs that hook on its first tool call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_process.hpp"
#include "tmux_sandbox/tmux_sandbox.hpp"
#include "fake_http/server.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "xvfb.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using startup_test::read_text;
using tmux_sandbox::wait_until;

class FirstRunDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window::testing::Xvfb::start_once()) GTEST_SKIP() << "Xvfb is not available";
    if (!tivra_base::find_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    temp_dir_.emplace("firstrun");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    work_ = root_ / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "xdg");
    fs::permissions(root_ / "xdg", fs::perms::owner_all);
    health_.script("GET", "/health", {fake_http::Response{200, "ok", "text/plain"}});
  }
  void TearDown() override {
    if (!root_.empty()) {
      tmux({"kill-server"});
      temp_dir_.reset();
    }
  }

  startup_test::EnvChanges env() const {
    return {{"HOME", home_.string()},
            {"PATH", std::string(TIVRA_FAKE_CLAUDE_DIR) + ":/usr/local/bin:/usr/bin:/bin"},
            // A tab's shell may reset PATH from the system profile; the
            // tool folders reach the agent's launch line from here.
            {"TIVRA_EXTRA_BIN_DIRS", TIVRA_FAKE_CLAUDE_DIR},
            {"TIVRA_UPDATE_FEED_URL", health_.base_url() + "/updates.json"},
            {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"TIVRA_GATE_TEST_PATHS", "1"},
            {"TIVRA_WEBVIEW_SOFTWARE", "1"},
            {"TIVRA_WEBVIEW_EPHEMERAL", "1"},
            {"TMPDIR", (root_ / "tmp").string()},
            {"TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws"},
            {"TIVRA_RELAY_HEALTH_URL", health_.base_url() + "/health"},
            {"TIVRA_KELN_ASK_PORT", std::to_string(startup_test::free_port())},
            {"TIVRA_PERSIST_LOG", (root_ / "persist.log").string()},
            {"TIVRA_TMUX_SOCKET", socket().string()},
            {"FAKE_CLAUDE_HOOK_LOG", hook_log().string()},
            {"ANTHROPIC_API_KEY", std::nullopt}};
  }
  fs::path socket() const { return root_ / "tmux.sock"; }
  fs::path hook_log() const { return root_ / "hooks.jsonl"; }
  fs::path trace() const { return home_ / "Library/Logs/tivra-trace.log"; }
  fs::path data() const { return home_ / "Library/Application Support/com.tivra.desktop"; }
  fs::path support() const { return home_ / "Library/Application Support/Tivra"; }

  std::string tmux(std::vector<std::string> args) const {
    tivra_base::ProcessSpec proc;
    proc.argv = {"tmux", "-S", socket().string()};
    proc.argv.insert(proc.argv.end(), args.begin(), args.end());
    proc.deadline = std::chrono::seconds(4);
    auto ran = tivra_base::run_process(proc);
    return ran && ran->success() ? ran->out : std::string();
  }
  // The pane where the agent runs, once tmux reports it.
  std::string agent_pane() const {
    const std::string panes = tmux({"list-panes", "-a", "-F", "#{pane_id} #{pane_current_command}"});
    for (std::size_t at = 0, nl; at < panes.size(); at = nl + 1) {
      nl = panes.find('\n', at);
      if (nl == std::string::npos) nl = panes.size();
      const std::string line = panes.substr(at, nl - at);
      if (line.size() > 7 && line.ends_with(" claude")) return line.substr(0, line.find(' '));
    }
    return {};
  }

  // Starts `program` on the fresh HOME and follows its first run to the
  // agent's first tool call, which the hook beside `program` answers.
  void first_run_reaches_the_hook(const fs::path& program) {
    startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), env(), program.string());
    ASSERT_TRUE(desktop.started());
    const std::string ready_line = "[tivra] runtime check ready=true";
    ASSERT_TRUE(wait_until([&] { return read_text(trace()).find("[tivra] runtime check ready=") != std::string::npos ||
                                        !desktop.alive(); },
                           std::chrono::seconds(300)))
        << read_text(trace());
    const std::string log = read_text(trace());
    ASSERT_NE(log.find(ready_line), std::string::npos) << log << desktop.output();
    EXPECT_NE(log.find("first_run=true"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(data() / "first-run-complete"));

    // The memory server came from the packed resources.
    for (const char* f : {"memory-venv/bin/python3", "memory-src/memory/server.py", "tivra-memory-mcp.sh"})
      EXPECT_TRUE(fs::is_regular_file(support() / f)) << f;

    // The gate: the hook registered in the agent's settings, memory in .claude.json.
    const fs::path config = data() / "claude-config";
    Json settings = Json::parse(read_text(config / "settings.json"), nullptr, false);
    ASSERT_FALSE(settings.is_discarded()) << read_text(config / "settings.json");
    const std::string command = settings["hooks"]["PreToolUse"][0]["hooks"][0].value("command", "");
    EXPECT_NE(command.find((program.parent_path() / "tivra-ride1-hook").string()), std::string::npos)
        << settings.dump(2);
    Json claude_json = Json::parse(read_text(config / ".claude.json"), nullptr, false);
    ASSERT_FALSE(claude_json.is_discarded());
    EXPECT_EQ(claude_json["mcpServers"]["memory"].value("command", ""), (support() / "tivra-memory-mcp.sh").string());

    // The agent in the first tab makes a tool call: the registered hook runs
    // and answers.
    std::string pane;
    ASSERT_TRUE(wait_until([&] { return !(pane = agent_pane()).empty(); }, std::chrono::seconds(120)))
        << tmux({"list-panes", "-a", "-F", "#{pane_id} #{pane_current_command} #{pane_dead}"})
        << read_text(trace());
    const std::string file = (work_ / "notes.txt").string();
    tivra_base::atomic_write_file(work_ / "notes.txt", "hello\n");
    tmux({"send-keys", "-t", pane, "-l",
          R"(/tool {"tool_name":"Read","tool_input":{"file_path":")" + file + R"("}})"});
    tmux({"send-keys", "-t", pane, "Enter"});
    ASSERT_TRUE(wait_until([&] { return !read_text(hook_log()).empty(); }, std::chrono::seconds(120)))
        << tmux({"capture-pane", "-p", "-t", pane});
    Json ran = Json::parse(read_text(hook_log()).substr(0, read_text(hook_log()).find('\n')), nullptr, false);
    ASSERT_FALSE(ran.is_discarded());
    EXPECT_EQ(ran["command"], command);
    EXPECT_EQ(ran["exit"], 0) << ran.dump();
    // A plain read in the agent's own folder: the gate judges it and lets it through.
    Json answer = Json::parse(ran.value("stdout", ""), nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << ran.dump();
    EXPECT_EQ(answer["hookSpecificOutput"].value("permissionDecision", ""), "allow") << ran.dump();
    EXPECT_TRUE(desktop.alive());
  }

  fake_http::Server health_;
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, home_, work_;
};

TEST_F(FirstRunDesktop, FreshHomeReachesReadySetupAndTheAgentRunsTheHook) {
  first_run_reaches_the_hook(TIVRA_DESKTOP_BIN);
}

// Installed under a prefix, the program sets up from what the install put
// there: the hook beside it, the resources under share/tivra.
TEST_F(FirstRunDesktop, InstalledUnderAPrefixSetsUpFromTheInstalledFiles) {
  const fs::path prefix = root_ / "prefix";
  tivra_base::ProcessSpec install;
  install.argv = {TIVRA_CMAKE_COMMAND, "--install", TIVRA_BINARY_DIR, "--prefix", prefix.string()};
  install.deadline = std::chrono::seconds(120);
  install.stdout_cap = install.stderr_cap = 256 * 1024;
  auto ran = tivra_base::run_process(install);
  ASSERT_TRUE(ran && ran->success()) << (ran ? ran->out + ran->err : std::string("could not run cmake"));
  for (const char* f : {"bin/tivra-desktop", "bin/tivra-ride1-hook", "share/tivra/resources/memory/memory-src.tar.gz",
                        "share/tivra/resources/memory/requirements-memory.lock.txt"})
    EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
  const std::string entry = read_text(prefix / "share/applications/tivra-desktop.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=\"" + (prefix / "bin/tivra-desktop").string() + "\"\n"), std::string::npos) << entry;

  // Marks the installed launcher, so the copy first run makes shows which
  // resource folder it came from.
  const fs::path launcher = prefix / "share/tivra/resources/memory/tivra-memory-mcp.sh";
  const std::string marker = "# installed under " + prefix.string() + "\n";
  ASSERT_TRUE(tivra_base::atomic_write_file(launcher, read_text(launcher) + marker, 0755));

  first_run_reaches_the_hook(prefix / "bin/tivra-desktop");
  EXPECT_NE(read_text(support() / "tivra-memory-mcp.sh").find(marker), std::string::npos);
}

}  // namespace
