#pragma once
// A desktop state in a temporary HOME with a relay handle whose queues the
// test reads directly (no socket), a phone identity to seal with, and an
// io_context that runs the handler and its workers to completion.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app_state/app_state.hpp"
#include "app_state/incoming_handler.hpp"
#include "app_state/request_services.hpp"
#include "crypto/sealing.hpp"
#include "keystore/keystore.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "relay/handle.hpp"
#include "tivra_test/temp_dir.hpp"

namespace messaging_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;

class Messaging : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("messaging");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TIVRA_UPLOAD_DIR", (home_ / "uploads").c_str(), 1);
    ::unsetenv("TIVRA_CHUNKED_SEND");
    ::unsetenv("TIVRA_CONV_TOKEN");
    ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
    ::setenv("TIVRA_APPROVAL_MODE_PATH", (home_ / "approval.json").c_str(), 1);
    ::setenv("TIVRA_KILL_SWITCH_MODE_PATH", (home_ / "kill.json").c_str(), 1);
    ::setenv("TIVRA_REVIEWER_MODE_PATH", (home_ / "reviewer.json").c_str(), 1);
    testing::internal::CaptureStderr();
    auto built = app_state::AppState::build();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built) << built.error();
    state_ = *built;
    link_ = std::make_shared<relay::LinkShared>();
    state_->relay_handle.set(std::make_shared<relay::RelayHandle>(link_));
    services_ = std::make_shared<app_state::RequestServices>(app_state::default_request_services());
    phone_ = crypto::KeyPair::generate();
    make_handler();
  }
  void TearDown() override {
    handler_.reset();
    state_.reset();
    temp_dir_.reset();
  }

  void make_handler() {
    handler_ = std::make_shared<app_state::IncomingHandler>(state_, services_, io_.get_executor(),
                                                            [this] { return now_; });
  }

  // Stores the phone as the paired peer, routing key included.
  void pair_phone() {
    ASSERT_TRUE(keystore::save_peer({phone_.public_b64, phone_routing_}));
  }

  std::string seal_text(std::string_view json, std::string& nonce_out) const {
    auto secret = phone_.secret();
    auto desktop = crypto::decode_public(state_->keypair.public_b64);
    auto sealed = crypto::box_seal(*secret, *desktop, json);
    nonce_out = sealed->nonce_b64;
    return sealed->ciphertext_b64;
  }

  protocol::Envelope sealed_text(std::string_view json, const std::optional<std::string>& mid = std::nullopt) const {
    protocol::Envelope e;
    e.to = state_->keypair.ed25519_public_b64;
    e.ciphertext_b64 = seal_text(json, e.nonce_b64);
    e.from = phone_routing_;
    e.mid = mid;
    return e;
  }
  protocol::Envelope sealed(const protocol::SealedPayload& p, const std::optional<std::string>& mid = std::nullopt) const {
    return sealed_text(p.to_json(), mid);
  }

  // Runs the handler on one envelope and every worker it starts.
  std::string deliver(protocol::Envelope e) {
    testing::internal::CaptureStderr();
    asio::co_spawn(io_, handler_->on_envelope(std::move(e)), asio::detached);
    io_.run();
    io_.restart();
    return testing::internal::GetCapturedStderr();
  }

  std::vector<protocol::Envelope> sent() {
    std::vector<protocol::Envelope> out;
    while (auto e = link_->envelopes.pop()) out.push_back(std::move(*e));
    return out;
  }
  std::vector<std::string> raw() {
    std::vector<std::string> out;
    while (auto r = link_->raw.pop()) out.push_back(std::move(*r));
    return out;
  }

  // Opens a reply sealed for the phone.
  protocol::SealedPayload open(const protocol::Envelope& e) const {
    auto secret = phone_.secret();
    auto desktop = crypto::decode_public(state_->keypair.public_b64);
    auto plain = crypto::box_open(*secret, *desktop, e.nonce_b64, e.ciphertext_b64);
    EXPECT_TRUE(plain) << (plain ? "" : plain.error().message());
    auto payload = protocol::read_sealed_payload(plain ? *plain : "");
    EXPECT_TRUE(payload);
    return payload ? *payload : protocol::SealedPayload{};
  }

  static protocol::SealedPayload rpc(std::string id, std::string method, tivra_base::Json params = nullptr) {
    return protocol::SealedPayload{protocol::SealedPayload::RpcRequest{std::move(id), std::move(method), std::move(params)}};
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
  std::shared_ptr<app_state::AppState> state_;
  std::shared_ptr<relay::LinkShared> link_;
  std::shared_ptr<app_state::RequestServices> services_;
  std::shared_ptr<app_state::IncomingHandler> handler_;
  asio::io_context io_;
  crypto::KeyPair phone_;
  std::string phone_routing_ = "phone-routing-key-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

}  // namespace messaging_test
