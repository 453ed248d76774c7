// Sending cards and withdrawals to a local fake relay.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_push/fake_push_server.hpp"
#include "push_approval/endpoint.hpp"
#include "push_approval/send.hpp"
#include "push_approval/token.hpp"
#include "test_env.hpp"
#include "tivra_base/json.hpp"

using namespace push_approval;

TEST(PushApproval, CardBodyKeepsKeyOrderAndLeavesOutAbsentValues) {
  ApprovalCard card{" u1 ", "ask-1", "Delete the build folder", std::string("  key  "), std::string("why"), std::nullopt,
                    PushVerdict::Block};
  EXPECT_EQ(tivra_base::dump_compact(push_body(card)),
            R"({"user_id":"u1","owner_pubkey_b64":"key","decision_id":"ask-1","verdict":"BLOCK","action":"Delete the build folder","context":"why"})");
  card.owner_pubkey_b64 = "   ";
  card.context.reset();
  EXPECT_EQ(tivra_base::dump_compact(push_body(card)),
            R"({"user_id":"u1","decision_id":"ask-1","verdict":"BLOCK","action":"Delete the build folder"})");
  ClearCard clear{"", "ask-2", "Resolved", std::string("k")};
  EXPECT_EQ(tivra_base::dump_compact(clear_body(clear)),
            R"({"user_id":"","owner_pubkey_b64":"k","decision_id":"ask-2","verdict":"APPROVE","action":"Resolved","kind":"clear"})");
}

TEST(PushApproval, TokenLookupOrder) {
  test_env::FreshHome home("token");
  ::unsetenv("TIVRA_PUSH_APPROVAL_TOKEN");
  ::unsetenv("TIVRA_ADMIN_TOKEN");
  EXPECT_EQ(resolve_token(), std::nullopt);
  std::filesystem::create_directories(home / "Library/Application Support/Tivra Ride1");
  std::ofstream(home / "Library/Application Support/Tivra Ride1/push-approval-token") << " legacy \n";
  EXPECT_EQ(resolve_token(), "legacy");
  std::filesystem::create_directories(home / "Library/Application Support/Tivra");
  std::ofstream(home / "Library/Application Support/Tivra/push-approval-token") << "\n file-token \n";
  EXPECT_EQ(resolve_token(), "file-token");
  ::setenv("TIVRA_ADMIN_TOKEN", "  admin  ", 1);
  EXPECT_EQ(resolve_token(), "admin");
  ::setenv("TIVRA_PUSH_APPROVAL_TOKEN", "   ", 1);  // blank counts as missing
  EXPECT_EQ(resolve_token(), "admin");
  ::setenv("TIVRA_PUSH_APPROVAL_TOKEN", "push", 1);
  EXPECT_EQ(resolve_token(), "push");
}

TEST(PushApproval, EndpointOverrideOnlyInTestMode) {
  ::setenv("TIVRA_PUSH_APPROVAL_URL", "http://127.0.0.1:1/push/approval", 1);
  ::unsetenv("TIVRA_GATE_TEST_PATHS");
  EXPECT_EQ(push_endpoint_url(), kRelayPushUrl);
  ::setenv("TIVRA_GATE_TEST_PATHS", "yes", 1);
  EXPECT_EQ(push_endpoint_url(), kRelayPushUrl);
  ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
  EXPECT_EQ(push_endpoint_url(), "http://127.0.0.1:1/push/approval");
}

TEST(PushApproval, SendsCardAndClearWithBearerToken) {
  test_env::FreshHome home("send");
  fake_push::FakePushServer relay;
  test_env::point_push_at(relay.url(), "sekret");
  ApprovalCard card{"", "ask-9", "Run tests", std::string("phone-key"), std::nullopt, std::nullopt, PushVerdict::Block};
  ASSERT_TRUE(send_approval(card).has_value());
  ASSERT_TRUE(send_clear(ClearCard{"u", "ask-9", "Resolved: Run tests", std::nullopt}).has_value());
  auto got = relay.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/push/approval");
  EXPECT_EQ(got[0].authorization, "Bearer sekret");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].body,
            R"({"user_id":"","owner_pubkey_b64":"phone-key","decision_id":"ask-9","verdict":"BLOCK","action":"Run tests"})");
  EXPECT_NE(got[1].body.find(R"("kind":"clear")"), std::string::npos);
}

TEST(PushApproval, Failures) {
  test_env::FreshHome home("fail");
  fake_push::FakePushServer relay;
  test_env::point_push_at(relay.url());
  ApprovalCard card{"user", "ask-1", "x", std::nullopt, std::nullopt, std::nullopt, PushVerdict::Block};

  // No target: refused before any token lookup or request.
  ApprovalCard no_target = card;
  no_target.user_id = "  ";
  no_target.owner_pubkey_b64 = " ";
  EXPECT_EQ(send_approval(no_target).error().kind, PushError::Kind::NoTarget);

  relay.set_reply(299, "{}");
  EXPECT_TRUE(send_approval(card).has_value());
  for (int status : {300, 401, 500}) {
    relay.set_reply(status, "nope");
    auto r = send_approval(card);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "relay status " + std::to_string(status) + ": nope");
  }
  ::unsetenv("TIVRA_PUSH_APPROVAL_TOKEN");
  EXPECT_EQ(send_approval(card).error().kind, PushError::Kind::NoToken);
  EXPECT_EQ(relay.received().size(), 4u);

  test_env::point_push_at("http://127.0.0.1:1/push/approval");
  auto r = send_approval(card);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PushError::Kind::Http);
  EXPECT_TRUE(r.error().message().starts_with("http: "));
}
