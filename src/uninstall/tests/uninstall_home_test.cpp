// Uninstall on a home folder that a real first run and some use filled,
// through the window's own uninstall service: what is left afterwards is
// exactly the user's own files and what the report says it kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "app_state/settings.hpp"
#include "claude_install/claude_install.hpp"
#include "claude_update/claude_update.hpp"
#include "gate_provision/provision.hpp"
#include "keystore/keystore.hpp"
#include "kill_switch_watcher/watcher.hpp"
#include "lib/trace_log.hpp"
#include "onboarding/first_run.hpp"
#include "platform/login_item.hpp"
#include "rpc_engine/persist/card_server_supervisor.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "rpc_engine/persist/tabs_file.hpp"
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_approval_card_delivery/card_delivery.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_card_prose/datasets.hpp"
#include "tivra_hook/break_glass.hpp"
#include "tivra_hook/decision_log.hpp"
#include "tivra_hook/fail_open.hpp"
#include "tivra_modes/modes.hpp"
#include "tivra_reviewer_legs/ask_block.hpp"
#include "window/default_services.hpp"

namespace uninstall {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;

// Every entry under `root` (links not followed), relative to it.
std::set<std::string> entries_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

bool names_tivra(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("tivra") != std::string::npos || text.find("asks-keln") != std::string::npos ||
         text.find("grandma-card") != std::string::npos || text.find("owner_override") != std::string::npos;
}

// Standard output and error pointed back where they were, however the
// test ends.
class SavedOutput {
 public:
  SavedOutput() : out_(::dup(STDOUT_FILENO)), err_(::dup(STDERR_FILENO)) {}
  ~SavedOutput() { restore(); }
  void restore() {
    put_back(out_, STDOUT_FILENO);
    put_back(err_, STDERR_FILENO);
  }

 private:
  static void put_back(int& saved, int stream) {
    if (saved < 0) return;
    ::dup2(saved, stream);
    ::close(saved);
    saved = -1;
  }

  int out_, err_;
};

TEST(UninstallHome, AfterAFirstRunAndUseOnlyTheUsersFilesAndWhatTheReportKeepsAreLeft) {
  SetupSandbox box;
  for (const char* v : {"XDG_CONFIG_HOME", "TIVRA_BRIDGE_HOME", "TIVRA_KELN_ASK_DB", "TIVRA_TRUST_STORE_PATH",
                        "TIVRA_TABS_FILE", "TIVRA_PERSIST_LOG", "TIVRA_CARDSERVER_DEAD_FILE", "TIVRA_CARD_LOG_DIR",
                        "TIVRA_KILL_SWITCH_WATCHER_DISABLED", "CLAUDE_CONFIG_DIR"})
    box.env.unset(v);
  const fs::path home = box.home();
  const fs::path claude_dir = home / ".claude";

  // The user's own: the agent's files, a stop switch, other tools and logs.
  const std::set<std::string> users = {
      ".claude/settings.json",       ".claude/.credentials.json", ".claude/projects/-code-app/s.jsonl",
      ".claude/kill_switch_tivra",   ".claude/system_metrics.db", ".local/bin/other-tool",
      "Library/Logs/other-app.log",  "code/app/main.c",           ".tivra-bridge/notes/keep.md",
  };
  for (const auto& f : users) box.script(home / f, "mine");

  // A first run with every tool present, as a new user's second launch.
  box.fake("claude", "case \"$1\" in --version) echo '2.1.0 (Claude Code)' ;; auth) echo "
                     "'{\"loggedIn\":true,\"email\":\"a@b.c\",\"subscriptionType\":\"max\"}' ;; esac");
  const fs::path system = box.root() / "system";
  box.script(system / "python3", "echo 'Python 3.12.1'");
  box.script(system / "tmux", "echo 'tmux 3.4'");
  box.pin_system_folders(system);
  const fs::path hook = box.script(box.root() / "hook/tivra-ride1-hook", "exit 0");
  fs::permissions(hook.parent_path(), static_cast<fs::perms>(0755));
  gate_provision::testing::set_hook_candidates(std::vector<fs::path>{hook});
  const fs::path support = home / "Library/Application Support/Tivra";
  for (const char* f : {"memory-venv/bin/python3", "memory-src/memory/server.py", "tivra-memory-mcp.sh"})
    box.script(support / f, "");
  auto first_run = onboarding::run_first_run_setup([](const std::string&) {});
  gate_provision::testing::set_hook_candidates(std::nullopt);
  ASSERT_TRUE(first_run && first_run->ready);

  // Some use: pairing, settings from the phone, asks, tabs, the hook's
  // files, the runaway watcher's marker, the agent's update, `tiv`.
  ASSERT_TRUE(keystore::load_or_create_keypair());
  ASSERT_TRUE(keystore::save_peer({"cGhvbmUta2V5LWZvci10ZXN0cy0zMi1ieXRlcyE=", "cm91dGluZy1rZXk="}));
  ASSERT_TRUE(platform::register_login_item());
  box.script(home / ".tivra-bridge/connector-tokens/pairA/github.json", "{}");
  for (auto [key, value] : {std::pair{"kill_switch_mode", "auto"}, {"approval_mode", "assisted"},
                            {"reviewer_mode", "single"}})
    ASSERT_EQ(app_state::write_mode_file_for_key(key, value), std::nullopt);
  ASSERT_TRUE(rpc_engine::workspace_trust::seed_existing());
  const fs::path store = tivra_ask_store::db_path();
  ASSERT_TRUE(tivra_ask_store::init_db(store));
  ASSERT_TRUE(tivra_ask_store::create_ask(store, "hook", "mobile", "@1", 1, "hook:0123456789abcdef",
                                          tivra_base::Json{{"tool", "Bash"}, {"command", "git push"}}, std::nullopt,
                                          true));
  // The card server holds the store open while it runs.
  for (const char* journal : {"-wal", "-shm"}) box.script(claude_dir / ("asks-keln.sqlite3" + std::string(journal)), "");
  rpc_engine::persist::disk_log("INFO", "reboot resilience arming");
  rpc_engine::persist::write_cardserver_dead_sentinel();
  ASSERT_TRUE(rpc_engine::persist::write_tabs(*rpc_engine::persist::tabs_file(), {"mobile", {}}));
  tivra_ride1_hook::decision_log::DecisionRecord decision;
  decision.tool = "Bash";
  decision.command = "git push";
  ASSERT_TRUE(tivra_ride1_hook::decision_log::append(decision));
  (void)tivra_ride1_hook::fail_open_to_standard("card server unreachable");
  tivra_ride1_hook::emit_fail_open_notice("card server unreachable");
  ASSERT_TRUE(tivra_ride1_hook::arm_owner_override());
  tivra_ride1_hook::audit_chat_arming("owner_override_chat_arm", "run it free");
  tivra_approval_card_delivery::central_log("tivra_card_delivery.log", tivra_base::Json{{"event", "sent"}});
  tivra_reviewer_legs::ask_block::log_broken_hook("reviewer", "no key");
  ASSERT_TRUE(tivra_card_prose::prose::append_feedback_record(claude_dir / "grandma-card-feedback.jsonl", "ask-1",
                                                              "up", false, std::nullopt, std::nullopt));
  box.script(claude_dir / "tivra-pane-sessions.json", R"({"@1":{"transcript":"/x","session_id":"s","ts":1}})");
  box.script(claude_dir / ".tivra-pane-sessions.4242.tmp", "{");  // a rewrite cut short
  box.script(claude_dir / "tivra_workspace_trust.json.tmp-4242-a1b2c3", "{");
  // What a whole-file rewrite leaves when cut short: "." + name + ".tmp-<pid>-<hex>".
  for (const char* cut : {".tivra-tabs.json.tmp-4242-0a1b2c3d4e5f", ".tivra_workspace_trust.json.tmp-4242-0a1b2c3d4e5f",
                          ".tivra_fail_open_streak.json.tmp-4242-0a1b2c3d4e5f"})
    box.script(claude_dir / cut, "{");
  kill_switch_watcher::write_auto_trip_file(rpc_engine::modes::kill_switch_auto_trip_path());
  claude_update::record("updated", "2.0.0", "2.1.0", "");
  ASSERT_TRUE(claude_install::install_tiv_launcher(home, {}));
  box.script(home / "Library/Logs/tivra-trace.log.1", "an earlier run");

  // The program's own start: its output goes to the trace log, which is
  // still open when uninstall removes it.
  SavedOutput saved;
  const bool traced = tivra_desktop::redirect_to_trace_log();
  const std::set<std::string> before = entries_under(home);
  auto reply = window::default_services()->uninstall_tivra();
  saved.restore();
  ASSERT_TRUE(traced);
  ASSERT_TRUE(reply);

  // Everything the program wrote was there to be removed.
  for (const char* f : {".claude/asks-keln.sqlite3", ".claude/tivra_kill_switch_mode.json",
                        ".claude/tivra_approval_mode.json", ".claude/tivra_reviewer_mode.json",
                        ".claude/tivra_workspace_trust.json", ".claude/tivra-persist.log",
                        ".claude/tivra-cardserver-dead", ".claude/tivra-tabs.json", ".claude/tivra_decisions.jsonl",
                        ".claude/tivra_fail_open_streak.json", ".claude/tivra_fail_open_notice.json",
                        ".claude/owner_override", ".claude/tivra_owner_override_audit.log",
                        ".claude/tivra_card_delivery.log", ".claude/tivra-hooks-broken.log",
                        ".claude/tivra_kill_switch_auto_trip", "Library/Logs/Tivra/claude_update.log",
                        "Library/Logs/tivra-trace.log", ".local/bin/tiv",
                        "Library/Application Support/com.tivra.desktop/claude-config/settings.json",
                        ".config/autostart/tivra-desktop.desktop"})
    EXPECT_TRUE(before.contains(f)) << f << " was never written";

  const auto& j = *reply;
  for (const auto& step : j["steps"]) EXPECT_TRUE(step["ok"].get<bool>()) << step.dump();
  EXPECT_TRUE(j["ok"].get<bool>());
  const std::vector<std::string> kept = j["preserved_user_data"].get<std::vector<std::string>>();
  EXPECT_EQ(kept, (std::vector<std::string>{(home / ".tivra-bridge").string(), (claude_dir / "kill_switch_tivra").string()}));

  // The tasks that stand down afterwards still log, but write no file anew.
  rpc_engine::persist::disk_log("INFO", "snapshot ticker stopped: Tivra was uninstalled");
  // A snapshot that began before the uninstall reaches its write only now.
  EXPECT_TRUE(rpc_engine::persist::write_tabs(*rpc_engine::persist::tabs_file(), {"mobile", {}}));

  // Every file left is the user's, or lies in what the report names.
  for (const auto& entry : entries_under(home)) {
    const fs::path path = home / entry;
    const bool in_kept = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return path == fs::path(k) || path.string().starts_with(k + "/");
    });
    // The tool search asks npm for its global folder; npm logs in its own.
    if (in_kept || entry == ".npm" || entry.starts_with(".npm/")) continue;
    if (fs::is_directory(fs::symlink_status(path))) {
      EXPECT_FALSE(names_tivra(entry)) << entry << " is left";
      continue;
    }
    EXPECT_TRUE(users.contains(entry)) << entry << " is left";
  }
  for (const auto& f : users) EXPECT_TRUE(fs::exists(home / f)) << f << " was removed";
  EXPECT_EQ(entries_under(home / ".tivra-bridge"), (std::set<std::string>{"notes", "notes/keep.md"}));

  const auto logs = std::find_if(j["steps"].begin(), j["steps"].end(),
                                 [](const tivra_base::Json& s) { return s["name"] == "program-logs"; });
  ASSERT_NE(logs, j["steps"].end());
  EXPECT_EQ((*logs)["detail"], "removed from " + (home / "Library/Logs").string() +
                                   ": tivra-trace.log, tivra-trace.log.1, Tivra/claude_update.log, Tivra "
                                   "(Tivra writes on into the open trace log until it quits)");
}

}  // namespace
}  // namespace uninstall
