#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "gate_provision/config_dir.hpp"
#include "gate_provision/provision.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/json.hpp"

namespace gate_provision {
namespace {

namespace fs = std::filesystem;
using setup_test::SetupSandbox;
using tivra_base::Json;

class ProvisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gated_ = box_.root() / "gated";
    box_.env.set("TIVRA_RIDE1_CONFIG_DIR", gated_.string());
    hook_ = box_.script(box_.root() / "it's my hooks" / "tivra-ride1-hook", "exit 0");
    fs::permissions(hook_.parent_path(), static_cast<fs::perms>(0755));  // whatever the umask
    testing::set_hook_candidates(std::vector<fs::path>{hook_});
  }
  void TearDown() override { testing::set_hook_candidates(std::nullopt); }
  std::string read(const char* name) { return tivra_base::read_file(gated_ / name).value_or("<missing>"); }

  SetupSandbox box_;
  fs::path gated_, hook_;
};

TEST_F(ProvisionTest, WritesSettingsByteForByteAndMergesClaudeJson) {
  fs::create_directories(gated_);
  ASSERT_TRUE(tivra_base::atomic_write_file(gated_ / "settings.json", R"({"other":1})"));
  ASSERT_TRUE(tivra_base::atomic_write_file(gated_ / ".claude.json",
                                            R"({"zeta":1,"lastOnboardingVersion":"1.0.0","fullscreenUpsellSeenCount":5,)"
                                            R"("projects":{"/x":{"a":1}},"mcpServers":{"other":{"type":"stdio"},)"
                                            R"("memory":{"type":"old","extra":true}},"alpha":[1]})",
                                            0600));
  auto report = provision(std::nullopt);
  const std::string home = box_.home().string();
  const std::string command = "TIVRA_KELN_ASK_PORT=${TIVRA_KELN_ASK_PORT:-8097} '" + box_.root().string() +
                              "/it'\\''s my hooks/tivra-ride1-hook'";
  const std::string entry =
      "{\n            \"type\": \"command\",\n            \"command\": " + Json(command).dump() + "\n          }";
  EXPECT_EQ(read("settings.json"),
            "{\n  \"feedbackSurveyRate\": 0,\n  \"env\": {\n    \"CLAUDE_CODE_DISABLE_FEEDBACK_SURVEY\": \"1\"\n  },\n"
            "  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": \"*\",\n        \"hooks\": [\n"
            "          " + entry + "\n        ]\n      }\n    ],\n"
            "    \"UserPromptSubmit\": [\n      {\n        \"hooks\": [\n          " + entry +
            "\n        ]\n      }\n    ],\n"
            "    \"Stop\": [\n      {\n        \"hooks\": [\n          " + entry + "\n        ]\n      }\n    ]\n"
            "  }\n}");
  auto j = Json::parse(read(".claude.json"));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "lastOnboardingVersion", "fullscreenUpsellSeenCount", "projects",
                                            "mcpServers", "alpha", "hasCompletedOnboarding",
                                            "hasCompletedClaudeInChromeOnboarding"}));
  EXPECT_EQ(j["lastOnboardingVersion"], "1.0.0");
  EXPECT_EQ(j["fullscreenUpsellSeenCount"], 5);
  EXPECT_EQ(j["projects"]["/x"], Json::parse(R"({"a":1})"));
  EXPECT_EQ(j["projects"][home + "/code"].dump(),
            R"({"hasTrustDialogAccepted":true,"hasCompletedProjectOnboarding":true,"allowedTools":[],"projectOnboardingSeenCount":1})");
  EXPECT_EQ(j["mcpServers"]["other"], Json::parse(R"({"type":"stdio"})"));
  const std::string launcher = home + "/Library/Application Support/Tivra/tivra-memory-mcp.sh";
  EXPECT_EQ(j["mcpServers"]["memory"].dump(),
            R"({"type":"stdio","command":")" + launcher + R"(","args":[],"env":{}})");
  struct stat st {};
  ASSERT_EQ(::stat((gated_ / ".claude.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the old file's mode is kept

  EXPECT_TRUE(report.settings_seeded);
  EXPECT_TRUE(report.memory_registered);
  EXPECT_EQ(report.messages,
            (std::vector<std::string>{"seeded " + (gated_ / "settings.json").string() + " (hook " + hook_.string() + ")",
                                      "pre-cleared Claude first-run gates in " + (gated_ / ".claude.json").string() +
                                          " (launch dirs trusted: " + home + "/code, " + home + ")",
                                      "registered mcpServers.memory -> " + launcher}));

  // Idempotent: a second run writes the same bytes.
  std::string settings = read("settings.json"), claude = read(".claude.json");
  provision(std::nullopt);
  EXPECT_EQ(read("settings.json"), settings);
  EXPECT_EQ(read(".claude.json"), claude);
}

TEST_F(ProvisionTest, MissingHookInvalidJsonAndNoHome) {
  // A file without execute bits and a folder with the hook's name are
  // skipped: nothing qualifies.
  auto plain = box_.root() / "plain/tivra-ride1-hook";
  box_.script(plain, "");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(box_.root() / "dir/tivra-ride1-hook");
  testing::set_hook_candidates(std::vector<fs::path>{plain, box_.root() / "dir/tivra-ride1-hook"});
  fs::create_directories(gated_);
  ASSERT_TRUE(tivra_base::atomic_write_file(gated_ / "settings.json", "keep me"));
  ASSERT_TRUE(tivra_base::atomic_write_file(gated_ / ".claude.json", "{not json"));
  box_.env.unset("HOME");

  auto report = provision(std::nullopt);
  EXPECT_FALSE(report.settings_seeded);
  EXPECT_FALSE(report.memory_registered);
  EXPECT_EQ(read("settings.json"), "keep me");
  ASSERT_EQ(report.messages.size(), 4u);
  EXPECT_EQ(report.messages[0].rfind("Tivra gate hook binary not found", 0), 0u);
  EXPECT_EQ(report.messages[1].rfind("kept the invalid " + (gated_ / ".claude.json").string() + " as ", 0), 0u);
  EXPECT_EQ(report.messages[2], "no memory launcher path resolvable; memory not registered");
  EXPECT_EQ(report.messages[3], "pre-cleared Claude first-run gates in " + (gated_ / ".claude.json").string() +
                                    " (launch dirs trusted: none \u2014 $HOME unresolvable)");
  EXPECT_EQ(read(".claude.json"),
            "{\n  \"hasCompletedOnboarding\": true,\n  \"lastOnboardingVersion\": \"2.1.195\",\n"
            "  \"hasCompletedClaudeInChromeOnboarding\": true,\n  \"fullscreenUpsellSeenCount\": 3,\n"
            "  \"projects\": {}\n}");
  int corrupt = 0;
  for (const auto& e : fs::directory_iterator(gated_))
    if (e.path().filename().string().starts_with(".claude.json.corrupt-")) {
      ++corrupt;
      EXPECT_EQ(*tivra_base::read_file(e.path()), "{not json");
    }
  EXPECT_EQ(corrupt, 1);
}

// What cannot be read is set aside, never replaced unread (a folder in its
// place stands for any read failure: this runs as root, so permissions
// would not stop the read).
TEST_F(ProvisionTest, AnUnreadableAgentStateIsSetAsideNotLost) {
  fs::create_directories(gated_ / ".claude.json");
  ASSERT_TRUE(tivra_base::atomic_write_file(gated_ / ".claude.json" / "inside", "agent state"));
  auto report = provision(std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(gated_ / ".claude.json"));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(gated_))
    if (e.path().filename().string().starts_with(".claude.json.corrupt-")) {
      ++kept;
      EXPECT_EQ(*tivra_base::read_file(e.path() / "inside"), "agent state");
    }
  EXPECT_EQ(kept, 1);
}

TEST_F(ProvisionTest, ValueRulesOfTheMergedKeys) {
  struct Case {
    const char* before;
    const char* version;
    long long upsell;
  };
  for (const auto& c : {Case{R"({"lastOnboardingVersion":7,"fullscreenUpsellSeenCount":2})", "2.1.195", 3},
                        Case{R"({"fullscreenUpsellSeenCount":-4})", "2.1.195", 3},
                        Case{R"({"fullscreenUpsellSeenCount":2.5})", "2.1.195", 3},
                        Case{R"({"fullscreenUpsellSeenCount":"x"})", "2.1.195", 3},
                        Case{R"({"fullscreenUpsellSeenCount":18446744073709551615})", "2.1.195", 3},
                        Case{"[]", "2.1.195", 3}, Case{"null", "2.1.195", 3}}) {
    fs::create_directories(gated_);
    ASSERT_TRUE(tivra_base::atomic_write_file(gated_ / ".claude.json", c.before));
    provision(box_.root() / "launcher.sh");
    auto j = Json::parse(read(".claude.json"));
    EXPECT_EQ(j["lastOnboardingVersion"], c.version) << c.before;
    EXPECT_EQ(j["fullscreenUpsellSeenCount"], c.upsell) << c.before;
    EXPECT_EQ(j["mcpServers"]["memory"]["command"], (box_.root() / "launcher.sh").string());
  }
  // A project's own allowedTools survive; the seen count is reset to 1.
  const std::string code = box_.home().string() + "/code";
  ASSERT_TRUE(tivra_base::atomic_write_file(
      gated_ / ".claude.json",
      Json::parse(R"({"projects":{"K":{"allowedTools":["Bash"],"projectOnboardingSeenCount":9}}})").dump().replace(
          14, 1, code)));
  provision(std::nullopt);
  auto j = Json::parse(read(".claude.json"));
  EXPECT_EQ(j["projects"][code]["allowedTools"], Json::parse(R"(["Bash"])"));
  EXPECT_EQ(j["projects"][code]["projectOnboardingSeenCount"], 1);

  box_.env.set("TIVRA_RIDE1_CONFIG_DIR", "");
  EXPECT_EQ(gate_config_dir(), box_.home() / "Library/Application Support/com.tivra.desktop/claude-config");
}

// The gate is what provisioning registers, read back exactly: a hook
// program (quotes in its path included) that is there and may run.
TEST_F(ProvisionTest, TheGateIsRegisteredOnlyByAProvisionedHookThatRuns) {
  EXPECT_FALSE(gate_registered()) << "no settings.json yet";
  auto report = provision(std::nullopt);
  ASSERT_TRUE(report.settings_seeded);
  EXPECT_EQ(registered_hook_program(read("settings.json")), hook_);
  EXPECT_TRUE(gate_registered());

  const std::string prefix = "TIVRA_KELN_ASK_PORT=${TIVRA_KELN_ASK_PORT:-8097} '";
  auto settings_with = [](const std::string& command) {
    return R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"type":"command","command":)" + Json(command).dump() +
           "}]}]}}";
  };
  const struct {
    const char* what;
    std::string text;
  } none[] = {
      {"not JSON", "{"},
      {"no PreToolUse", R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]}})"},
      {"another command", settings_with("/usr/bin/true")},
      {"an unclosed quote", settings_with(prefix + "/bin/hook")},
      {"more after the quote", settings_with(prefix + "/bin/hook'; rm -rf x")},
      {"an empty path", settings_with(prefix + "'")},
  };
  for (const auto& c : none) EXPECT_EQ(registered_hook_program(c.text), std::nullopt) << c.what;

  // A registration whose program is gone, or may not run, is no gate.
  fs::permissions(hook_, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(gate_registered());
  ASSERT_TRUE(tivra_base::atomic_write_file(gated_ / "settings.json", settings_with(hook_command(gated_ / "missing"))));
  EXPECT_EQ(registered_hook_program(read("settings.json")), gated_ / "missing");
  EXPECT_FALSE(gate_registered());
}

// A hook that anyone but this user or root could change, or put another
// in place of, is passed over; links are followed to what would run.
TEST_F(ProvisionTest, AHookOthersCouldChangeIsNeverTheGate) {
  const bool root = ::geteuid() == 0;
  auto hook_in = [&](const std::string& folder, unsigned folder_mode, unsigned file_mode) {
    const fs::path hook = box_.script(box_.root() / folder / "tivra-ride1-hook", "exit 0");
    fs::permissions(hook, static_cast<fs::perms>(file_mode));
    fs::permissions(hook.parent_path(), static_cast<fs::perms>(folder_mode));
    return hook;
  };
  const fs::path open_hook = hook_in("open", 01777, 0755);
  const fs::path link_to_open = box_.root() / "linked/tivra-ride1-hook";
  fs::create_directories(link_to_open.parent_path());
  fs::create_symlink(open_hook, link_to_open);
  struct Case {
    const char* what;
    fs::path candidate;
  };
  std::vector<Case> refused = {
      {"a file others may write", hook_in("file-o+w", 0755, 0757)},
      {"a file its group may write", hook_in("file-g+w", 0755, 0775)},
      {"a folder others may write", hook_in("folder-o+w", 0777, 0755)},
      {"a shared folder like /tmp", open_hook},
      {"a private link to a hook in a shared folder", link_to_open},
  };
  if (root) {
    const fs::path theirs = hook_in("their-file", 0755, 0755);
    const fs::path their_folder = hook_in("their-folder", 0755, 0755);
    EXPECT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown(their_folder.parent_path().c_str(), 65534, 65534), 0);
    refused.push_back({"another user's file", theirs});
    refused.push_back({"another user's folder", their_folder});
  }
  for (const auto& c : refused) {
    testing::set_hook_candidates(std::vector<fs::path>{c.candidate, hook_});
    EXPECT_EQ(find_hook_program(), hook_) << c.what;
    testing::set_hook_candidates(std::vector<fs::path>{c.candidate});
    auto report = provision(std::nullopt);
    EXPECT_FALSE(report.settings_seeded) << c.what;
    EXPECT_TRUE(report.messages.front().starts_with("Tivra gate hook binary not found")) << c.what;
  }

  // A link from a shared folder to a kept hook registers the hook itself.
  const fs::path link_from_open = box_.root() / "open/link-to-mine";
  fs::create_symlink(hook_, link_from_open);
  testing::set_hook_candidates(std::vector<fs::path>{link_from_open});
  ASSERT_TRUE(provision(std::nullopt).settings_seeded);
  EXPECT_EQ(registered_hook_program(read("settings.json")), hook_);
  EXPECT_TRUE(gate_registered());

  // A registered hook opened to others later no longer counts as the gate.
  fs::permissions(hook_.parent_path(), static_cast<fs::perms>(0777));
  EXPECT_FALSE(gate_registered());
  fs::permissions(hook_.parent_path(), static_cast<fs::perms>(0755));
  EXPECT_TRUE(gate_registered());
}

}  // namespace
}  // namespace gate_provision
