#include <fcntl.h>
#include <gtest/gtest.h>

#include "claude_login/claude_login.hpp"
#include "connectors/claude_signin_wiring.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/computer_word.hpp"

namespace claude_login {
namespace {

using setup_test::SetupSandbox;

TEST(ClaudeLoginParsing, StatusJsonAndSignInAddresses) {
  EXPECT_EQ(parse_status_json(R"( {"loggedIn":true,"subscriptionType":"max","email":"a@b.c","authMethod":"claude.ai","x":1} )"),
            (ClaudeAccount{true, "max", "a@b.c", "claude.ai"}));
  EXPECT_EQ(parse_status_json(R"({"loggedIn":"yes","email":7})"), ClaudeAccount{});
  EXPECT_EQ(parse_status_json("Not logged in"), ClaudeAccount{});
  EXPECT_EQ(parse_status_json("[true]"), ClaudeAccount{});

  EXPECT_EQ(extract_url("Visit https://claude.ai/oauth?x=1&y=2 to sign in"), "https://claude.ai/oauth?x=1&y=2");
  EXPECT_EQ(extract_url("open \"https://a.b/c\" now"), "https://a.b/c");
  EXPECT_EQ(extract_url("(https://a.b/c)"), "https://a.b/c");
  EXPECT_EQ(extract_url("'https://a.b/c'"), "https://a.b/c");
  EXPECT_EQ(extract_url("https://a.b/c\u00a0more"), "https://a.b/c");  // Unicode white space
  EXPECT_EQ(extract_url("https://a.b/c\x1b[0m"), "https://a.b/c");
  EXPECT_EQ(extract_url("http://a.b/c"), std::nullopt);
}

// A fake agent program whose sign-in state lives in `state`: the login
// prints its address on standard error, reads one line, and signs in when
// the line is the right code.
class PhoneLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = box_.root() / "state";
    std::filesystem::create_directories(state_);
    box_.env.set("TIVRA_RIDE1_CONFIG_DIR", (box_.root() / "gated").string());
    box_.env.set("ANTHROPIC_API_KEY", "sk-secret");
    write_fake("");
  }
  void TearDown() override {
    // Leave no parked child behind for the next test.
    (void)complete_phone_login_blocking("");
  }
  // `login_extra` runs in the login branch after the code was read.
  void write_fake(const std::string& login_extra, const std::string& logout = "rm -f \"$S/signed\"",
                  const std::string& status_extra = "") {
    box_.fake("claude", "S='" + state_.string() + "'\n" +
                            "case \"$1\" in\n"
                            "--version) echo 2.0.0 ;;\n"
                            "auth)\n"
                            "  case \"$2\" in\n"
                            "  status) " + status_extra + "\n"
                            "    if [ -f \"$S/signed\" ]; then echo '{\"loggedIn\":true,\"email\":\"a@b.c\"}';"
                            " else echo '{\"loggedIn\":false}'; fi ;;\n"
                            "  login) echo $$ >> \"$S/login.pids\"; env > \"$S/login.env\"\n"
                            "    echo 'Opening browser...'\n"
                            "    echo 'If it does not open, visit: \"https://claude.ai/oauth/authorize?code=true&s=1\"' >&2\n"
                            "    read code; printf '[%s]' \"$code\" > \"$S/code\"\n"
                            "    [ \"$code\" = CODE123 ] && touch \"$S/signed\"\n" +
                            login_extra + "\n    exit 0 ;;\n"
                            "  logout) " + logout + " ;;\n"
                            "  esac ;;\n"
                            "esac\n");
  }
  std::vector<long> login_pids() {
    std::vector<long> pids;
    auto text = tivra_base::read_file(state_ / "login.pids");
    if (!text) return pids;
    std::size_t start = 0;
    while (start < text->size()) {
      auto nl = text->find('\n', start);
      pids.push_back(std::stol(text->substr(start, nl - start)));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return pids;
  }

  SetupSandbox box_;
  std::filesystem::path state_;
};

TEST_F(PhoneLoginTest, StartThenCodeSignsInAndASecondStartKillsTheFirst) {
  auto first = start_phone_login_blocking();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<Started>(*first));
  EXPECT_EQ(std::get<Started>(*first).authorize_url, "https://claude.ai/oauth/authorize?code=true&s=1");
  auto env = tivra_base::read_file(state_ / "login.env");
  ASSERT_TRUE(env);
  EXPECT_NE(env->find("CLAUDE_CONFIG_DIR=" + (box_.root() / "gated").string() + "\n"), std::string::npos);
  EXPECT_NE(env->find("BROWSER=/usr/bin/true\n"), std::string::npos);
  EXPECT_NE(env->find("\nDISPLAY=\n"), std::string::npos);
  EXPECT_EQ(env->find("ANTHROPIC_API_KEY"), std::string::npos);

  auto second = start_phone_login_blocking();
  ASSERT_TRUE(second && std::holds_alternative<Started>(*second));
  auto pids = login_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_FALSE(setup_test::process_alive(pids[0]));
  EXPECT_EQ(testing::pending_login_pid(), pids[1]);

  auto account = complete_phone_login_blocking("  CODE123 \r\n");
  ASSERT_TRUE(account) << account.error();
  EXPECT_TRUE(account->logged_in);
  EXPECT_EQ(account->email, "a@b.c");
  EXPECT_EQ(*tivra_base::read_file(state_ / "code"), "[CODE123]");
  EXPECT_FALSE(testing::pending_login_pid());

  // Signed in now: nothing is started.
  auto again = start_phone_login_blocking();
  ASSERT_TRUE(again && std::holds_alternative<AlreadySignedIn>(*again));
  EXPECT_EQ(login_pids().size(), 2u);
  EXPECT_EQ(complete_phone_login_blocking("CODE123").error(),
            "No Claude sign-in is in progress. Tap Connect and try again.");
}

TEST_F(PhoneLoginTest, EveryLimitAndRefusalHasItsText) {
  // Wrong code: the program exits, the account stays signed out.
  ASSERT_TRUE(start_phone_login_blocking());
  EXPECT_EQ(complete_phone_login_blocking("WRONG").error(),
            "That code didn't complete sign-in. Tap Connect to try again.");

  // A code after more than 300 s is refused and the sign-in is gone.
  ASSERT_TRUE(start_phone_login_blocking());
  auto pid = testing::pending_login_pid();
  ASSERT_TRUE(pid);
  testing::age_pending_login(std::chrono::seconds(301));
  EXPECT_EQ(complete_phone_login_blocking("CODE123").error(), "Sign-in took too long. Tap Connect to start again.");
  EXPECT_FALSE(setup_test::process_alive(*pid));
  EXPECT_EQ(complete_phone_login_blocking("CODE123").error(),
            "No Claude sign-in is in progress. Tap Connect and try again.");

  // The program does not finish after the code: killed at 40 s (scaled).
  write_fake("exec sleep 60");
  ASSERT_TRUE(start_phone_login_blocking());
  pid = testing::pending_login_pid();
  setup_clock::testing::set_limit_scale(1, 40);
  EXPECT_EQ(complete_phone_login_blocking("CODE123").error(), "Sign-in didn't complete in time. Try again.");
  EXPECT_FALSE(setup_test::process_alive(*pid));
  setup_clock::testing::set_limit_scale(1, 1);

  // Exits non-zero but the account shows signed in: success.
  std::filesystem::remove(state_ / "signed");
  write_fake("exit 4");
  ASSERT_TRUE(start_phone_login_blocking());
  auto account = complete_phone_login_blocking("CODE123");
  EXPECT_TRUE(account && account->logged_in);

  // No address within 20 s (scaled): refused, and the child is killed.
  std::filesystem::remove(state_ / "signed");
  box_.fake("claude", "[ \"$1\" = --version ] && exit 0\n[ \"$2\" = status ] && { echo '{}'; exit 0; }\necho $$ > '" +
                          (state_ / "silent.pid").string() + "'\nexec sleep 60");
  setup_clock::testing::set_limit_scale(1, 20);
  EXPECT_EQ(start_phone_login_blocking().error(), "Couldn't start Claude sign-in. Please try again.");
  auto silent = tivra_base::read_file(state_ / "silent.pid");
  ASSERT_TRUE(silent);
  EXPECT_FALSE(setup_test::process_alive(std::stol(*silent)));
  EXPECT_FALSE(testing::pending_login_pid());
}

TEST_F(PhoneLoginTest, LogoutAndAccountReads) {
  ::close(::creat((state_ / "signed").c_str(), 0600));
  auto account = current_account_blocking();
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->logged_in);
  EXPECT_TRUE(logout_blocking());
  EXPECT_FALSE(current_account_blocking()->logged_in);

  // Logout fails but the account already reads signed out: done.
  write_fake("", "exit 1");
  EXPECT_TRUE(logout_blocking());
  // Fails and still signed in.
  ::close(::creat((state_ / "signed").c_str(), 0600));
  EXPECT_EQ(logout_blocking().error(), "Couldn't sign out. Please try again.");

  // A status query that hangs, or prints no sign-in state, tells nothing.
  write_fake("", "exit 0", "exec sleep 60");
  setup_clock::testing::set_limit_scale(1, 15);
  EXPECT_EQ(current_account_blocking().error(), "claude auth status timed out");
  setup_clock::testing::set_limit_scale(1, 1);
  write_fake("", "exit 0", "echo 'Error: something'; exit 1");
  EXPECT_EQ(current_account_blocking().error(), "claude auth status gave no answer");
  // A logout that fails while the account cannot be read is no sign-out.
  write_fake("", "exit 1", "echo 'Error: something'; exit 1");
  EXPECT_EQ(logout_blocking().error(), "Couldn't sign out. Please try again.");

  std::filesystem::remove(box_.bin() / "claude");
  EXPECT_EQ(current_account_blocking().error(), "claude not installed");
  EXPECT_EQ(logout_blocking().error(), "Claude isn't installed on this " TIVRA_COMPUTER ".");
  EXPECT_EQ(start_phone_login_blocking().error(), "Claude isn't installed on this " TIVRA_COMPUTER " yet.");
}

// The phone's "claude" connector over this sign-in: the replies it sends.
TEST_F(PhoneLoginTest, TheConnectorRepliesForStartCodeAndSignOut) {
  auto hooks = connectors::claude_signin::agent_program_hooks();
  auto started = hooks.start_phone_login();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(tivra_base::dump_compact(*started),
            R"({"started":true,"claude_login":{"authorize_url":"https://claude.ai/oauth/authorize?code=true&s=1"}})");
  EXPECT_EQ(hooks.complete_phone_login("WRONG").error(),
            "That code didn't complete sign-in. Tap Connect to try again.");

  ASSERT_TRUE(hooks.start_phone_login());
  auto done = hooks.complete_phone_login("CODE123");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(tivra_base::dump_compact(*done), R"({"connected":true,"account":"a@b.c"})");
  auto account = hooks.current_account();
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->logged_in);
  // Already signed in: the start answers connected without a new child.
  EXPECT_EQ(tivra_base::dump_compact(*hooks.start_phone_login()), R"({"connected":true,"account":"a@b.c"})");

  auto out = hooks.logout();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(tivra_base::dump_compact(*out), R"({"disconnected":true})");

  // A start that fails keeps its reason on this computer.
  write_fake("", "rm -f \"$S/signed\"", "");
  box_.fake("claude", "exit 3\n");
  ::testing::internal::CaptureStderr();
  auto refused = hooks.start_phone_login();
  auto log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Couldn't start Claude sign-in. Please try again.");
  EXPECT_NE(log.find("[tivra-connector] Claude sign-in start failed: "), std::string::npos);
}

}  // namespace
}  // namespace claude_login
