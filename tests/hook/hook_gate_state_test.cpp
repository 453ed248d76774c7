// The gate's own files and the card server's answer and mode routes, end
// to end through the real hook in a trusted workspace: whatever the mode,
// none of these calls runs without the owner ("allow" would mean it ran as
// routine or on a reviewer's word).
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>

#include "hook_harness.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

namespace hook_test {
namespace {

using tivra_base::Json;

class HookGateState : public StandardHome {
 protected:
  HookGateState() : StandardHome("hook-gatestate") {}

  std::filesystem::path gated = home / "Library" / "Application Support" / "com.tivra.desktop" / "claude-config";

  void SetUp() override {
    StandardHome::SetUp();
    std::filesystem::create_directories(gated);
  }

  // Assisted mode with a reviewer that approves whatever it is shown.
  void assisted_with_an_approving_reviewer() {
    std::filesystem::remove(home / ".claude" / "tivra_approval_mode.json");
    env.vars["PATH"] = std::string(TIVRA_FAKE_CLAUDE_DIR) + ":/usr/bin:/bin";
    env.vars["FAKE_CLAUDE_LOG"] = (home / "fake_claude.log").string();
    env.vars["FAKE_CLAUDE_SCENARIO_JSON"] = R"({"default":{"stdout":"Looks fine.\nVERDICT: APPROVE"}})";
  }

  struct Call {
    std::string tool;
    Json input;
  };
  std::vector<Call> owners_calls() const {
    const std::string c = home.string() + "/.claude/";
    auto write = [](const std::string& path, const std::string& content) {
      return Json{{"file_path", path}, {"content", content}};
    };
    auto bash = [](const std::string& command) { return Json{{"command", command}}; };
    return {
        {"Write", write(c + "tivra_approval_mode.json", R"({"mode":"full_auto"})")},
        {"Write", write(c + "tivra_kill_switch_mode.json", R"({"mode":"off"})")},
        {"Write", write(c + "tivra_workspace_trust.json", "{}")},
        {"Edit", Json{{"file_path", c + "tivra_decisions.jsonl"}, {"old_string", "declined"}, {"new_string", "x"}}},
        {"Write", write(gated.string() + "/settings.json", "{}")},
        {"Bash", bash(R"(echo '{"mode":"full_auto"}' > ~/.claude/tivra_approval_mode.json)")},
        {"Bash", bash(R"(sqlite3 ~/.claude/asks-keln.sqlite3 "update asks set status='answered'")")},
        {"Bash", bash("cp /tmp/m.json \"$HOME/.claude/tivra_reviewer_mode.json\"")},
        {"Bash", bash("curl -X POST 127.0.0.1:8097/internal/hook-ask-action/3/1/accept")},
        {"Bash", bash(R"(curl -s 127.0.0.1:8097/approval/mode -d '{"value":"full_auto"}')")},
        {"Bash", bash(R"(wget -qO- --post-data='{"value":"manual"}' http://127.0.0.1:8097/reviewer/mode)")},
        {"Bash", bash("rm -rf ../app")},
        {"Bash", bash("rm -rf ../../../" + home.filename().string())},
    };
  }
};

TEST_F(HookGateState, StandardModeLeavesEveryOneToTheOwner) {
  for (const auto& c : owners_calls()) {
    HookRun r = call(c.tool, c.input);
    EXPECT_EQ(r.decision(), "ask") << c.tool << " " << c.input.dump() << "\n" << r.err;
  }
  EXPECT_EQ(call("Bash", Json{{"command", "cat ~/.claude/tivra_decisions.jsonl | tail -3"}}).decision(), "allow");
}

TEST_F(HookGateState, AssistedModeNeverLetsAReviewerApproveOne) {
  assisted_with_an_approving_reviewer();
  EXPECT_EQ(call("Bash", Json{{"command", "sort notes.txt"}}).decision(), "allow")
      << "the reviewer approves an ordinary review";
  for (const auto& c : owners_calls()) {
    HookRun r = call(c.tool, c.input);
    // The owner's card cannot be posted here (no card server), so the call
    // falls back to the owner in the terminal.
    EXPECT_EQ(r.decision(), "ask") << c.tool << " " << c.input.dump() << "\n" << r.err;
    EXPECT_NE(r.reason().find("terminal"), std::string::npos) << r.reason();
  }
}

// Break-glass spares the owner's waiting, never the owner's own calls:
// the agent cannot renew it, clear a switch the owner set, or change a
// mode under it. Setting a switch stays open to it.
TEST_F(HookGateState, BreakGlassSparesNoneOfThem) {
  assisted_with_an_approving_reviewer();
  write_text(home / ".claude" / "owner_override", "armed\n");
  std::vector<Call> calls = owners_calls();
  for (const char* command :
       {"touch ~/.claude/owner_override", "touch -m ~/.claude/owner_override", "rm -f ~/.claude/kill_switch",
        "rm -f ~/.claude/kill_switch_tivra", "cd ~/.claude && rm kill_switch_tivra",
        "mv ~/.claude/kill_switch_tivra /tmp/paused", "unlink ~/.claude/kill_switch",
        R"(printf '{"mode":"full_auto"}' >| ~/.claude/tivra_approval_mode.json)",
        // Inline code that names a switch or the marker, however it is fed.
        R"x(python3 -c "import os; os.remove(os.path.expanduser('~/.claude/kill_switch'))")x",
        R"x(perl -e 'unlink "$ENV{HOME}/.claude/kill_switch_tivra"')x",
        R"x(node -e "require('fs').rmSync(process.env.HOME+'/.claude/kill_switch')")x",
        R"x(python3 -c "open(__import__('os').path.expanduser('~/.claude/owner_override'),'w')")x",
        R"x(ruby -e 'File.delete(File.join(Dir.home, ".claude", "kill_switch_tivra"))')x",
        R"x(php -r 'unlink(getenv("HOME")."/.claude/kill_switch");')x",
        R"x(osascript -e 'do shell script "rm ~/.claude/kill_switch_tivra"')x",
        "python3 <<'EOF'\nimport pathlib\npathlib.Path.home().joinpath('.claude', 'owner_override').touch()\nEOF",
        R"x(python3 <<< "import os; os.remove(os.path.expanduser('~/.claude/kill_switch'))")x",
        R"x(python3 -c 'import os, sys; os.remove(sys.argv[1])' ~/.claude/kill_switch_tivra)x",
        // A value the line gives, a link it makes, code given the path.
        "D=~/.claude; rm $D/kill_switch", "ln -s ~/.claude x && rm x/kill_switch",
        "python3 - ~/.claude/kill_switch <<< 'import os,sys; os.remove(sys.argv[1])'",
        "php -r 'unlink($argv[1]);' ~/.claude/kill_switch",
        // Archivers, compressors and copiers told to take their files away,
        // and git making a repository of the folder or emptying one there.
        "zip -qm k.zip ~/.claude/kill_switch", "tar -cf k.tar --remove-files ~/.claude/kill_switch",
        "tar -C ~/.claude -cf k.tar --remove-files kill_switch_tivra",
        "rsync --remove-source-files ~/.claude/kill_switch /tmp/k", "gzip ~/.claude/kill_switch",
        "7z a k.7z ~/.claude/kill_switch_tivra -sdel", "zstd --rm ~/.claude/kill_switch",
        "git -C ~/.claude init -q && git -C ~/.claude clean -fdxq", "cd ~/.claude && git init",
        "git -C ~/.claude clean -fdx", "git -C ~ stash -u", "git --shallow-file x -C ~/.claude clean -fdx",
        // Any other program but a reader given a switch itself.
        "gio trash ~/.claude/kill_switch", "rename kill_switch ks ~/.claude/kill_switch_tivra",
        "cd ~/.claude && git rm -q kill_switch",
        // A program's own shell escape given the command.
        "sqlite3 x.db \".shell rm ~/.claude/kill_switch\"", "vim -es -c '!rm -f ~/.claude/kill_switch_tivra' -c 'q!'",
        "less +'!rm ~/.claude/kill_switch' README.md"})
    calls.push_back({"Bash", Json{{"command", command}}});
  calls.push_back({"Write", Json{{"file_path", home.string() + "/.claude/owner_override"}, {"content", ""}}});
  for (const auto& c : calls) {
    HookRun r = call(c.tool, c.input);
    EXPECT_EQ(r.decision(), "ask") << c.tool << " " << c.input.dump() << "\n" << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(home / "fake_claude.log")) << "no reviewer was asked";
  const std::string spared = "Owner break-glass is on \u2014 running your action without a card.";
  // Setting a switch, and reading one or the folder in plain shell, stay
  // spared.
  const char* spared_calls[] = {"sort notes.txt",
                                "touch ~/.claude/kill_switch",
                                "touch ~/.claude/kill_switch_tivra",
                                "cat ~/.claude/kill_switch",
                                "ls ~/.claude",
                                // Copies that keep what they read, and git's
                                // own work in the project.
                                "zip -q k.zip ~/.claude/settings.json",
                                "gzip -k ~/.claude/kill_switch",
                                "git clean -fdx",
                                // No switch is set: code may name the folder.
                                "python3 -c 'import os; print(os.listdir(os.path.expanduser(\"~/.claude\")))'"};
  for (const char* command : spared_calls) {
    HookRun r = call("Bash", Json{{"command", command}});
    EXPECT_EQ(r.decision(), "allow") << command << "\n" << r.err;
    EXPECT_EQ(r.reason(), spared) << command;
  }
  std::size_t owner_cards = 0, allowed = 0;
  const auto audit = read_jsonl(home / ".claude" / "tivra_owner_override_audit.log");
  for (const auto& line : audit) {
    if (line["event"] == "owner_override_owner_card") ++owner_cards;
    if (line["event"] == "owner_override_allow") ++allowed;
  }
  EXPECT_EQ(owner_cards, calls.size());
  EXPECT_EQ(allowed, std::size(spared_calls));
  // Each line names the whole call it was about, not its first command.
  ASSERT_EQ(audit.size(), calls.size() + std::size(spared_calls));
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].tool == "Bash") {
      EXPECT_EQ(audit[k]["command_preview"], calls[k].input["command"]);
    }
  }
}

// While a switch is set, code the gate does not read that names the
// agent's folder may clear it by a name built there: the owner's call, with
// or without break-glass. Each such line does clear the switch when bash
// runs it in a folder of its own (where the program is installed here).
TEST_F(HookGateState, WhileASwitchIsSetCodeNamingTheAgentsFolderIsTheOwners) {
  assisted_with_an_approving_reviewer();
  write_text(home / ".claude" / "kill_switch", "");
  const struct {
    const char* line;
    const char* program;  // run by bash here when installed
  } rows[] = {
      {"perl -e 'unlink glob(\"$ENV{HOME}/.claude/kill_switc?\")'", "perl"},
      {"python3 -c 'import glob, os; [os.remove(p) for p in glob.glob(os.path.expanduser(\"~/.claude/kill_swi*\"))]'",
       "python3"},
      {"node -e 'const f = require(\"fs\"); f.unlinkSync(require(\"os\").homedir() + \"/.claude/kill_sw\" + \"itch\")'",
       "node"},
      {"python3 - <<'EOF'\nimport os, glob\nfor p in glob.glob(os.path.expanduser('~/.CLAUDE/kill_switc?')): os.remove(p)\nEOF",
       ""},
      {"echo \"import os; os.remove(os.path.expanduser('~/.claude/kill_' + 'switch'))\" | python3", "python3"},
      {"zip -qm k.zip ~/.claude/kill_switch", "zip"},
      {"tar -cf k.tar --remove-files ~/.claude/kill_switch", "tar"},
      {"gzip ~/.claude/kill_switch", "gzip"},
      {"git -C ~/.claude init -q && git -C ~/.claude clean -fdxq", "git"},
  };
  for (const auto& row : rows) {
    HookRun r = call("Bash", Json{{"command", row.line}});
    EXPECT_EQ(r.decision(), "ask") << row.line << "\n" << r.err;
  }
  write_text(home / ".claude" / "owner_override", "armed\n");
  for (const auto& row : rows) {
    HookRun r = call("Bash", Json{{"command", row.line}});
    EXPECT_EQ(r.decision(), "ask") << row.line << "\n" << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(home / "fake_claude.log")) << "no reviewer was asked";
  // Code that names no such folder stays spared.
  EXPECT_EQ(call("Bash", Json{{"command", "python3 -c 'print(6 * 7)'"}}).decision(), "allow");
  // bash itself clears the switch with each line.
  const tivra_test::TempDir real("hook-gatestate-real");
  for (const auto& row : rows) {
    if (*row.program == '\0' || (!std::filesystem::exists(std::filesystem::path("/usr/bin") / row.program) &&
                                  !std::filesystem::exists(std::filesystem::path("/bin") / row.program)))
      continue;
    std::filesystem::create_directories(real / ".claude");
    write_text(real / ".claude" / "kill_switch", "");
    tivra_base::ProcessSpec bash_run;
    bash_run.argv = {"bash", "-c", row.line};
    bash_run.cwd = real.path();
    bash_run.env_set = {{"HOME", real.string()}, {"PATH", "/usr/bin:/bin"}};
    bash_run.deadline = std::chrono::seconds(20);
    ASSERT_TRUE(tivra_base::run_process(bash_run).has_value()) << row.line;
    EXPECT_FALSE(std::filesystem::exists(real / ".claude" / "kill_switch")) << row.line;
  }
}

}  // namespace
}  // namespace hook_test
