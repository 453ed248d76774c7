// A tmux server that never answers, and a phone that keeps asking for its
// terminal: the requests that wait on tmux hold at most their share of the
// reply permits, the ones past it are answered busy at once, and every
// other method is still served.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_state/reply_permits.hpp"
#include "app_state/request_workers.hpp"
#include "messaging_harness.hpp"
#include "rpc_engine/router/desktop_handlers.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "setup_clock/test_support.hpp"

namespace messaging_test {
namespace {

using P = protocol::SealedPayload;
using Json = tivra_base::Json;

std::size_t free_permits(app_state::ReplySemaphore& pool) {
  std::vector<app_state::ReplyPermit> held;
  while (auto p = app_state::ReplyPermit::try_take(pool)) held.push_back(std::move(*p));
  return held.size();
}

class HungTmuxShare : public Messaging {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    pair_phone();
    *services_ = rpc_engine::desktop_request_services();
    make_handler();
    const fs::path fake = home_ / "tmux";
    std::ofstream(fake) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(fake, fs::perms::owner_all);
    env_.set("TIVRA_TMUX_BIN", fake.string());
    env_.set("TIVRA_TMUX_SOCKET", (home_ / "tmux.sock").string());
  }

  setup_test::EnvGuard env_;
};

// More terminal requests than all the reply permits, then a cheap method,
// handed to the handler one after another as the relay link does: before
// the share existed every permit went to a request stuck on tmux and the
// cheap one was dropped unanswered.
TEST_F(HungTmuxShare, OtherMethodsAreServedAndTheExcessIsAnsweredBusy) {
  ASSERT_EQ(free_permits(app_state::REPLY_SPAWN_PERMITS), 128u);
  std::vector<protocol::Envelope> envelopes;
  const int terminal_requests = app_state::REPLY_SPAWN_PERMIT_COUNT;
  for (int i = 0; i < terminal_requests; ++i)
    envelopes.push_back(sealed(rpc("t-" + std::to_string(i), "tmux.capture", Json{{"window", 0}})));
  envelopes.push_back(sealed(rpc("cheap", "debug.log", Json{{"from", "test"}})));

  testing::internal::CaptureStderr();
  auto deliver_all = [](std::shared_ptr<app_state::IncomingHandler> handler,
                        std::vector<protocol::Envelope> all) -> asio::awaitable<void> {
    for (auto& e : all) co_await handler->on_envelope(std::move(e));
  };
  auto delivering = deliver_all(handler_, std::move(envelopes));
  asio::co_spawn(io_, std::move(delivering), asio::detached);
  io_.run();
  const std::string log = testing::internal::GetCapturedStderr();

  std::map<std::string, P::RpcResponse> answers;
  for (const auto& e : sent()) {
    auto payload = open(e);
    ASSERT_TRUE(std::holds_alternative<P::RpcResponse>(payload.kind));
    auto r = std::get<P::RpcResponse>(payload.kind);
    EXPECT_TRUE(answers.emplace(r.request_id, r).second) << "answered twice: " << r.request_id;
  }
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(terminal_requests) + 1) << log;
  EXPECT_EQ(answers["cheap"].result, (Json{{"ok", true}})) << log;

  int busy = 0, timed_out = 0;
  for (int i = 0; i < terminal_requests; ++i) {
    const auto& r = answers["t-" + std::to_string(i)];
    EXPECT_FALSE(r.result);
    if (r.error == app_state::kTmuxBusy) ++busy;
    else if (r.error == rpc_engine::terminal::kTmuxTimeout) ++timed_out;
    else ADD_FAILURE() << r.error.value_or("<no error>");
  }
  EXPECT_EQ(timed_out, app_state::TMUX_REPLY_PERMIT_COUNT);
  EXPECT_EQ(busy, terminal_requests - app_state::TMUX_REPLY_PERMIT_COUNT);
  EXPECT_EQ(log.find("spawn pool saturated"), std::string::npos) << log;
  EXPECT_NE(log.find("[tivra-relay] refuse rpc-request (tmux.capture): tmux busy (cap=32)"), std::string::npos);

  // Every permit and every share comes back once its request is answered.
  EXPECT_EQ(free_permits(app_state::REPLY_SPAWN_PERMITS), 128u);
  EXPECT_EQ(free_permits(app_state::TMUX_REPLY_PERMITS), 32u);
}

}  // namespace
}  // namespace messaging_test
