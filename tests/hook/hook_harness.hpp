#pragma once
// Runs the real hook binary the way the agent does: one event on standard
// input, a controlled environment, inside a private tmux server's window.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

namespace hook_test {

struct HookRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  // The one answer line parsed, when there is exactly one valid JSON line.
  std::optional<tivra_base::Json> answer() const;
  std::string decision() const;  // permissionDecision, or "" when none
  std::string reason() const;
};

std::filesystem::path hook_binary();
std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);
std::vector<tivra_base::Json> read_jsonl(const std::filesystem::path& p);
std::string fixture(const std::string& name);
// Whether `program` is installed where bash run by a test finds it.
bool installed(const std::string& program);

// A private tmux server with one session "main" whose first window may
// carry the tiv-tab option. Its socket is in a folder of its own: the
// server is killed and the socket removed with the folder when the object
// goes away.
class PrivateTmux {
 public:
  explicit PrivateTmux(std::optional<std::string> tiv_option = "1");
  ~PrivateTmux();
  // TMUX and TMUX_PANE as the agent inside that window sees them.
  std::map<std::string, std::string> env() const;
  std::string window_id() const { return window_id_; }

  // Another window of "main" (another tab), marked like the first.
  struct Window {
    std::string id;
    std::map<std::string, std::string> env;
  };
  Window open_window();

 private:
  tivra_test::TempDir dir_{"hook-tmux"};
  std::optional<std::string> tiv_option_;
  std::string socket_, pane_, window_id_;
};

struct HookEnv {
  std::filesystem::path home;
  std::map<std::string, std::string> vars;  // on top of HOME and PATH
  std::optional<std::filesystem::path> cwd;  // the folder the hook starts in; the test's own when unset
  // The sanitizer's leak check as the hook exits costs more CPU than most
  // calls do, and it speaks only through the exit status and stderr: tests
  // that judge the answer alone, never its exit status, turn it off.
  bool leak_check = true;
};

// The hook as run_hook starts it, for a test that starts it itself.
tivra_base::ProcessSpec hook_process(const std::string& stdin_text, const HookEnv& env);
HookRun run_hook(const std::string& stdin_text, const HookEnv& env);

// A hook in the tab of `tab_vars` whose cards go to the card server on
// `card_port` and whose reviewers are the fake agent found in
// `fake_claude_dir`: each of its runs is logged to `home`/fake_claude.log
// and answers `reviewer_answer`.
HookEnv reviewed_hook_env(const std::filesystem::path& home, std::map<std::string, std::string> tab_vars,
                          unsigned short card_port, const std::filesystem::path& fake_claude_dir,
                          const std::string& reviewer_answer);

}  // namespace hook_test

namespace hook_test {
// git run in `dir` by the test (author set, "main" the first branch); a
// failed run fails the test.
void git(const std::filesystem::path& dir, std::vector<std::string> args);
// A workspace `code`/repo in sync with its remote `home`/remote.git, a bare
// repository on this computer, which holds "main" and "feature"; the
// workspace is on main, and origin/HEAD names main.
std::filesystem::path synced_repo(const std::filesystem::path& home, const std::filesystem::path& code);

// One POST to 127.0.0.1:port; the whole raw response.
std::string http_post(unsigned short port, const std::string& path, const std::string& body);
// A loopback port with nothing listening on it.
unsigned short closed_port();
// "hook:" + the first 16 hex digits of SHA-256 of the key input.
std::string key_of(const std::string& key_input);

// A PreToolUse event of session "s-1" as the agent sends it: its folder in
// the top-level "cwd".
std::string pre_tool_use(const std::string& tool, tivra_base::Json input, const std::filesystem::path& cwd);

// A temp HOME with an empty workspace ~/code/app and the approval mode
// standard, and a hook in a tiv tab whose card server is never there: what
// the hook answers is its own verdict, and no call waits on a card. A test
// class adds its own folders, repositories or mode in SetUp after this
// one's.
class StandardHome : public ::testing::Test {
 protected:
  explicit StandardHome(std::string_view dir_tag) : home_dir(dir_tag) {}
  void SetUp() override;

  // A call of `tool` made in `cwd` (the workspace when not given).
  HookRun call(const std::string& tool, tivra_base::Json input);
  HookRun call(const std::string& tool, tivra_base::Json input, const std::filesystem::path& cwd);
  HookRun bash(const std::string& line);
  HookRun bash(const std::string& line, const std::filesystem::path& cwd);

  tivra_test::TempDir home_dir;
  std::filesystem::path home = home_dir.path();
  std::filesystem::path code = home / "code";
  std::filesystem::path app = code / "app";
  // Judged by its answer alone, never its exit status (see leak_check).
  HookEnv env{.home = home,
              .vars = {{"TIVRA_TIV_TAB", "1"}, {"TIVRA_KELN_ASK_PORT", std::to_string(closed_port())}},
              .leak_check = false};
};
}  // namespace hook_test
