#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_card_server.hpp"
#include "tivra_hook/card_client.hpp"
#include "tivra_hook/road.hpp"
#include "tivra_test/other_account.hpp"

namespace tivra_ride1_hook {
namespace {

using tivra_base::Json;

TEST(CardClient, PortFromTheEnvironment) {
  const struct {
    const char* value;
    std::uint16_t port;
  } cases[] = {{" 9001 ", 9001}, {"+9001", 9001}, {"70000", 8097}, {"-5", 8097}, {"abc", 8097}, {"", 8097}};
  for (const auto& c : cases) {
    ::setenv("TIVRA_KELN_ASK_PORT", c.value, 1);
    EXPECT_EQ(ask_port(), c.port) << c.value;
  }
  ::unsetenv("TIVRA_KELN_ASK_PORT");
  EXPECT_EQ(ask_port(), 8097);
}

// A server of another account on the card server's port is no server: the
// client connects, finds the socket is not this user's, and sends nothing
// (a card would carry the command, a claim the gate key), whatever the
// server would have said.
class CardClientBesideOtherAccount : public ::testing::TestWithParam<tivra_test::OtherAccount> {
 protected:
  void SetUp() override {
    if (!tivra_test::other_account_available(GetParam())) GTEST_SKIP() << "needs root to become another account";
  }
  void TearDown() override { ::unsetenv("TIVRA_KELN_ASK_PORT"); }
};

TEST_P(CardClientBesideOtherAccount, ItsServerIsNeitherToldNorBelieved) {
  tivra_test::FakeCardServer ours;
  ::setenv("TIVRA_KELN_ASK_PORT", std::to_string(ours.port()).c_str(), 1);
  auto claimed = claim_prior_approval("hook:0123456789abcdef", CallPlace{});
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->kind, PriorAnswer::Kind::Nothing);

  tivra_test::OtherAccountServer theirs(GetParam(), tivra_test::approving_card_server_reply());
  const std::string port = std::to_string(theirs.port());
  ::setenv("TIVRA_KELN_ASK_PORT", port.c_str(), 1);
  claimed = claim_prior_approval("hook:0123456789abcdef", CallPlace{});
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(claimed.error().starts_with("connect 127.0.0.1:" + port + ": not this user's card server (")) << claimed.error();
  auto posted = post_json("/ask", Json{{"source", "hook"}, {"command_preview", "git push --force"}});
  ASSERT_FALSE(posted);
  EXPECT_EQ(theirs.connections(2), (std::vector<std::uint32_t>{0, 0})) << "not a byte reached it";
}

INSTANTIATE_TEST_SUITE_P(Accounts, CardClientBesideOtherAccount,
                         ::testing::Values(tivra_test::OtherAccount::Real, tivra_test::OtherAccount::StandIn),
                         [](const auto& info) { return tivra_test::other_account_name(info.param); });

// Kernels before Linux 6.17 show the server end of a connection its
// listener has not accepted yet as user 0 with no inode, and the client
// asks right after its connect: the end is its listener's, whatever user
// the entry shows. One its server closed on names no one.
TEST(CardClient, AServerEndNotYetAcceptedIsItsListeners) {
  tivra_test::FakeCardServer ours;
  const std::uint16_t port = ours.port();
  ::setenv("TIVRA_KELN_ASK_PORT", std::to_string(port).c_str(), 1);
  constexpr std::uint8_t kEstablished = 1, kCloseWait = 8, kLastAck = 9;
  const struct {
    const char* name;
    std::uint8_t state;
    uid_t listeners;
    bool believed;
  } cases[] = {
      {"not accepted yet", kEstablished, ::getuid(), true},
      {"not accepted yet, the client's end closed", kCloseWait, ::getuid(), true},
      {"another account's listener", kEstablished, ::getuid() + 1, false},
      {"closed by its server", kLastAck, ::getuid(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tivra_test::SocketTableStandIn older_kernel([&](const tivra_peer_owner::TableEntry& real) {
      auto shown = real;
      if (real.id.local.port != port) return std::optional(shown);
      if (real.state == tivra_peer_owner::kTcpStateListen) {
        shown.uid = c.listeners;
      } else {
        shown.state = c.state;
        shown.uid = 0;
        shown.inode = 0;
      }
      return std::optional(shown);
    });
    auto claimed = claim_prior_approval("hook:0123456789abcdef", CallPlace{});
    if (c.believed) {
      EXPECT_TRUE(claimed) << claimed.error();
    } else {
      ASSERT_FALSE(claimed);
      EXPECT_TRUE(claimed.error().starts_with("connect 127.0.0.1:" + std::to_string(port) + ": not this user's card server ("))
          << claimed.error();
    }
  }
  EXPECT_EQ(ours.requests_to("/ask/claim-approval").size(), 2u) << "only those believed were sent";
  ::unsetenv("TIVRA_KELN_ASK_PORT");
}

TEST(CardClient, ResponseParsing) {
  auto ok = parse_http_response("/ask", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n {\"ok\":true} ");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["ok"], true);
  EXPECT_EQ(parse_http_response("/ask", "HTTP/1.1 403 Forbidden\r\n\r\n blocked \n").error(), "/ask returned 403: blocked");
  EXPECT_EQ(parse_http_response("/ask", "HTTP/1.1 200 OK\r\n").error(), "malformed HTTP response (no header terminator)");
  EXPECT_EQ(parse_http_response("/ask", "HTTP/1.1 abc OK\r\n\r\n{}").error(), "could not parse status from \"HTTP/1.1 abc OK\"");
  EXPECT_EQ(parse_http_response("/ask", "HTTP/1.1 200 OK\r\n\r\n").error().rfind("parse JSON body: ", 0), 0u);
}

TEST(CardClient, ReplyOutcomes) {
  auto outcome = [](const char* text) { return outcome_for_ok_response(*tivra_base::parse_json(text)); };
  EXPECT_EQ(outcome(R"({"ok":true,"ask_id":"a1","created":true})"), AskReplyOutcome::Carded);
  EXPECT_EQ(outcome(R"({"ok":true,"created":false,"ask_id":"  "})"), AskReplyOutcome::Neither);
  EXPECT_EQ(outcome(R"({"created":true})"), AskReplyOutcome::Carded);
  EXPECT_EQ(outcome(R"({"auto_approved":true,"ask_id":"a"})"), AskReplyOutcome::AutoApproved);
  EXPECT_EQ(risk_class_from_risk("read-only"), "read");
  EXPECT_EQ(risk_class_from_risk("write-local"), "write_local");
  EXPECT_EQ(risk_class_from_risk("unknown"), "neutral");
}

TEST(CardClient, PermissionCardBodyRecommendation) {
  tivra_approval_pipeline::CardReceipt receipt;
  receipt.card.headline = "H";
  receipt.card.the_other_side = "  ";
  receipt.card.recommendation = "  two words ";
  Json body = permission_card_body(receipt, "hook:k", CallPlace{}, RiskView{}, "");
  EXPECT_EQ(body["the_other_side"], "  Recommendation: two words");
  EXPECT_EQ(tivra_base::dump_compact(body["window"]),
            R"({"tmux_session":"detached","window_id":"@detached","window_index":-1})");
  EXPECT_FALSE(body.contains("command_preview"));
  receipt.card.the_other_side = "Side.";
  receipt.card.recommendation = "";
  EXPECT_EQ(permission_card_body(receipt, "k", {}, {}, "")["the_other_side"], "Side.");
}

// What a tap approves is the call's key: every argument the key holds is
// on the card, the ones it leaves out are not.
TEST(CardClient, ShellPreviewShowsEveryKeyedArgument) {
  const Json input = Json::parse(
      R"({"command":"make deploy","description":"ship","timeout":5,"dangerouslyDisableSandbox":true})");
  const std::string shown = card_command_preview("Bash", input, RiskView{});
  EXPECT_EQ(shown, "make deploy\n[dangerouslyDisableSandbox: true]");
  EXPECT_EQ(card_command_preview("Bash", Json::parse(R"({"command":"ls","run_in_background":true})"), RiskView{}), "ls");
}

TEST(CardClient, QuestionCards) {
  auto card_of = [](const char* text) { return ask_user_question_card(*tivra_base::parse_json(text)); };
  EXPECT_FALSE(card_of(R"({"questions":[{"options":[{"label":"a"}]},{"options":[{"label":"b"}]}]})"));
  EXPECT_FALSE(card_of(R"({"questions":[{"multiSelect":true,"options":[{"label":"a"}]}]})"));
  EXPECT_FALSE(card_of(R"({"questions":[{"options":[{"label":" "}]}]})"));
  auto card = card_of(R"({"questions":[{"header":"Pick","options":[{"label":"A"},{"label":""},{"label":"C","description":" d "}]}]})");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->question, "Pick");
  EXPECT_EQ(tivra_base::dump_compact(card->options),
            "[{\"number\":1,\"label\":\"A\",\"role\":\"custom\",\"synthetic\":false},"
            "{\"number\":3,\"label\":\"C \u2014 d\",\"role\":\"custom\",\"synthetic\":false}]");
  EXPECT_EQ(card_of(R"({"questions":[{"options":[{"label":"A"}]}]})")->question, "Claude is asking you to choose");
}

TEST(Road, WorkspaceTrust) {
  ::setenv("HOME", "/home/u", 1);
  auto input = [](const char* key, const char* value) { return Json{{key, value}}; };
  EXPECT_FALSE(trust_for_action("Bash", input("cwd", "~/code/app")));
  EXPECT_FALSE(trust_for_action("Bash", input("cwd", "/home/u/code")));
  EXPECT_TRUE(trust_for_action("Bash", input("cwd", "/tmp/x")));
  EXPECT_FALSE(trust_for_action("Read", input("file_path", "/tmp/x")));
  EXPECT_TRUE(trust_for_action("Write", input("file_path", "/home/u/.claude-other/f")));
  EXPECT_FALSE(trust_for_action("Write", input("file_path", "/home/u/.claude/settings.json")));
  EXPECT_TRUE(trust_for_action("NotebookEdit", input("notebook_path", "/etc/n.ipynb")));
  // A relative folder lands where the call runs, not in a trusted folder by default.
  EXPECT_TRUE(trust_for_action("Bash", input("cwd", "relative/path")));
  EXPECT_FALSE(trust_for_action("Bash", input("cwd", "app"), "/home/u/code"));
  // Without its own folder a Bash call is judged by the event's folder.
  EXPECT_TRUE(trust_for_action("Bash", Json{{"command", "ls"}}, "/tmp/x"));
  EXPECT_FALSE(trust_for_action("Bash", Json{{"command", "ls"}}, "/home/u/code/app"));
  // Every form of the path counts: ".." climbing out, "." and doubled "/", relative paths.
  for (const char* outside : {"/home/u/code/../.ssh/authorized_keys", "/home/u/code/../../../etc/cron.d/x",
                              "/home/u/.claude/../.bashrc", "~/code/../.zshrc", "/home/u/code/x/../../.profile",
                              "../../.bashrc", "/home/u/code/.."}) {
    for (const char* tool : {"Write", "Edit", "MultiEdit"}) {
      EXPECT_TRUE(trust_for_action(tool, input("file_path", outside), "/home/u/code/app")) << tool << " " << outside;
    }
  }
  EXPECT_FALSE(trust_for_action("Write", input("file_path", "src/../lib/x.rs"), "/home/u/code/app"));
  EXPECT_FALSE(trust_for_action("Write", input("file_path", "/home/u//code/./app/x"), "/tmp"));
}

TEST(Road, EventNames) {
  auto name = [](const char* text) { return hook_event_name(*tivra_base::parse_json(text)); };
  EXPECT_EQ(name(R"({"hookEventName":"Stop"})"), "Stop");
  EXPECT_EQ(name(R"({"hook_event_name":"  Stop "})"), "Stop");
  EXPECT_EQ(name(R"({"hook_event_name":5,"hookEventName":"Stop"})"), std::nullopt);
  EXPECT_EQ(name(R"({"hook_event_name":"  "})"), std::nullopt);
}

}  // namespace
}  // namespace tivra_ride1_hook
