// Every kind of request a paired phone sends, end to end through the test
// relay and served by the desktop's real services (the phone RPC router, the
// agent run, GitHub, uploads): run under the sanitizers, a fault in the
// ownership of what the workers carry shows up here as a crash.
#include <gtest/gtest.h>

#include <string>

#include "app_state/request_workers.hpp"
#include "e2e_harness.hpp"
#include "fake_claude/fake_claude.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_base/files.hpp"

namespace {

using namespace messaging_e2e;

class RealServicesE2E : public MessagingE2E {
 protected:
  app_state::RequestServices services() override { return rpc_engine::desktop_request_services(); }

  // Sends a chat and gives the text of its reply (acknowledged, so the
  // resend buffer does not send it again).
  std::string chat(Phone& phone, const std::string& text) {
    phone.send_payload(P{P::ChatRequest{text}}, "chat-" + std::to_string(++sent_));
    auto envelope = phone.next_envelope();
    EXPECT_TRUE(envelope);
    if (!envelope) return {};
    phone.ack((*envelope)["mid"]);
    auto reply = phone.open(*envelope);
    if (!reply || !std::holds_alternative<P::ChatResponse>(reply->kind)) {
      ADD_FAILURE() << "not a chat-response";
      return {};
    }
    return std::get<P::ChatResponse>(reply->kind).text;
  }

  P::RpcResponse rpc(Phone& phone, const std::string& id, const std::string& method, Json params = nullptr) {
    phone.send_payload(P{P::RpcRequest{id, method, std::move(params)}}, "rpc-" + std::to_string(++sent_));
    auto reply = phone.next_payload();
    EXPECT_TRUE(reply && std::holds_alternative<P::RpcResponse>(reply->kind));
    if (!reply || !std::holds_alternative<P::RpcResponse>(reply->kind)) return {};
    return std::get<P::RpcResponse>(reply->kind);
  }

  int sent_ = 0;
  fake_claude::TempDir scratch_;
};

TEST_F(RealServicesE2E, ChatWithAndWithoutTheAgentProgramAndALongText) {
  auto phone = paired_phone();
  fake_claude::ScopedEnv bridge("TIVRA_BRIDGE_DISABLE", "1");
  const std::string long_text(60000, 'h');

  {
    fake_claude::ScopedEnv path("PATH", "/nonexistent-tivra-bin");
    EXPECT_EQ(chat(*phone, "hh"), app_state::kChatFailedText);
    EXPECT_EQ(chat(*phone, long_text), app_state::kChatFailedText);
  }
  {
    fake_claude::ScopedEnv path("PATH", fake_claude::bin_dir().string() + ":/usr/bin:/bin");
    fake_claude::Scenario scenario(scratch_.path(), Json{{"default", {{"stdout", "the agent's answer"}}}});
    EXPECT_EQ(chat(*phone, "hh"), "the agent's answer");
    EXPECT_EQ(chat(*phone, long_text), "the agent's answer");
    auto runs = scenario.print_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1]["prompt"], long_text);
    EXPECT_EQ(runs[1]["argv"].dump().find("hhhh"), std::string::npos) << "the text is never an argument";
  }
  // Still serving afterwards.
  EXPECT_EQ(rpc(*phone, "after-chat", "no.such.method").error, "E_RPC_METHOD_NOT_SUPPORTED:no.such.method");
}

TEST_F(RealServicesE2E, RpcGitHubSettingsAndAnImageUpload) {
  auto phone = paired_phone();

  auto pending = rpc(*phone, "r-1", "asks.pending", Json::object());
  EXPECT_EQ(pending.request_id, "r-1");
  EXPECT_TRUE(pending.result) << pending.error.value_or("");
  EXPECT_EQ(rpc(*phone, "r-2", "no.such.method").error, "E_RPC_METHOD_NOT_SUPPORTED:no.such.method");
  auto modes = rpc(*phone, "r-3", "settings.modes");
  EXPECT_TRUE(modes.result && modes.result->is_object());

  phone->send_payload(P{P::GhRequest{"gh-1", protocol::GhOp{protocol::GhOp::AuthStatus{}}}}, "gh-mid");
  auto gh = phone->next_envelope();
  ASSERT_TRUE(gh);
  if (gh->contains("mid")) phone->ack((*gh)["mid"]);
  auto gh_reply = phone->open(*gh);
  ASSERT_TRUE(gh_reply && std::holds_alternative<P::GhResponse>(gh_reply->kind));
  EXPECT_EQ(std::get<P::GhResponse>(gh_reply->kind).req_id, "gh-1");

  phone->send_payload(P{P::SetMode{"reviewer_mode", "single"}}, "sm-1");

  std::string image(70000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
  const std::uint32_t n = 3;
  auto slice = [&](std::uint32_t i) { return tivra_base::base64_encode(image.substr(i * 24576, 24576)); };
  phone->send_payload(P{P::XferBegin{"img-1", "image", n, image.size(), tivra_base::sha256_hex(image),
                                     Json{{"request_id", "up-1"}, {"filename", "photo.png"}}}},
                      "xb");
  for (std::uint32_t i = 0; i < n; ++i) phone->send_payload(P{P::XferChunk{"img-1", i, n, slice(i)}}, "xc" + std::to_string(i));
  auto answer = phone->next_envelope();
  ASSERT_TRUE(answer);
  phone->ack((*answer)["mid"]);
  auto upload = std::get<P::RpcResponse>(phone->open(*answer)->kind);
  EXPECT_EQ(upload.request_id, "up-1");
  ASSERT_TRUE(upload.result) << upload.error.value_or("");
  EXPECT_EQ(*tivra_base::read_file((*upload.result)["path"].get<std::string>()), image);
}

// A path from the phone is text without a NUL: cut short at the NUL by
// the system call, "<repo>\0x" would name <repo> and "\0" the desktop's
// own working folder. Every method that takes a path refuses one with
// its invalid-path error, trusting and deploying nothing.
TEST_F(RealServicesE2E, PathsHoldingANulAreRefusedByEveryMethodThatTakesOne) {
  auto phone = paired_phone();
  const fs::path repo = home_ / "code" / "app";
  fs::create_directories(repo / ".git");
  const std::string cut = repo.string() + std::string("\0x", 2);

  struct Case {
    std::string path, error;
  } cases[] = {
      {std::string(1, '\0'), R"(invalid path: "\u0000")"},
      {cut, "invalid path: \"" + repo.string() + R"(\u0000x")"},
  };
  for (const Case& c : cases) {
    auto r = rpc(*phone, "trust", "workspace.trust", Json{{"path", c.path}});
    EXPECT_FALSE(r.result) << c.error;
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(rpc_engine::workspace_trust::lookup(repo.string()));
  EXPECT_FALSE(rpc_engine::workspace_trust::lookup(fs::current_path().string()));

  phone->send_payload(P{P::GhRequest{"deploy-1", protocol::GhOp{protocol::GhOp::Deploy{cut, std::nullopt, "main"}}}},
                      "deploy-mid");
  auto reply = phone->next_payload();
  ASSERT_TRUE(reply && std::holds_alternative<P::GhResponse>(reply->kind));
  const auto& result = std::get<P::GhResponse>(reply->kind).result.kind;
  ASSERT_TRUE(std::holds_alternative<protocol::GhResult::Err>(result));
  EXPECT_EQ(std::get<protocol::GhResult::Err>(result).message,
            "deploy: repo_root rejected: invalid path: \"" + repo.string() + R"(\u0000x")");
}

}  // namespace
