#pragma once
// The desktop's relay link on a private runtime in a temporary HOME, the
// test relay, and simulated phones that speak the desktop's payloads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app_state/app_state.hpp"
#include "app_state/pair_commands.hpp"
#include "app_state/request_services.hpp"
#include "app_state/start_relay.hpp"
#include "keystore/keystore.hpp"
#include "phone_sim.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "test_relay.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/json.hpp"
#include "tivra_test/temp_dir.hpp"

namespace messaging_e2e {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = tivra_base::Json;
using P = protocol::SealedPayload;

// Generous: every process start and connection may be slow on a loaded machine.
constexpr auto kWait = std::chrono::seconds(20);

inline std::string form_value(const std::string& url, const std::string& key) {
  auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  std::string raw = url.substr(at + key.size() + 1, url.find('&', at) - at - key.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (raw[i] == '+') {
      out += ' ';
    } else {
      out += raw[i];
    }
  }
  return out;
}

// A phone on the test relay, with helpers to speak the desktop's payloads.
struct Phone {
  phone_sim::PhoneSim sim;
  std::string desktop_box;
  std::string desktop_routing;
  std::vector<Json> acks;  // relay-acks seen while looking for envelopes

  bool connect(const std::string& url) { return sim.connect(url, kWait); }

  // The envelope the phone sends for `json`, sealed afresh.
  protocol::Envelope sealed_envelope(const std::string& json, std::optional<std::string> mid = std::nullopt) {
    auto sealed = sim.seal_for(desktop_box, json);
    EXPECT_TRUE(sealed) << sealed.error();
    if (!sealed) return {};
    return mid ? protocol::Envelope::new_reliable(desktop_routing, sealed->nonce_b64, sealed->ciphertext_b64, *mid)
               : protocol::Envelope::create(desktop_routing, sealed->nonce_b64, sealed->ciphertext_b64);
  }
  void send_sealed(const std::string& json, std::optional<std::string> mid = std::nullopt) {
    ASSERT_TRUE(sim.send(sealed_envelope(json, std::move(mid)).to_json()));
  }
  void send_payload(const P& p, std::optional<std::string> mid = std::nullopt) { send_sealed(p.to_json(), mid); }

  void send_pair_init(const std::string& nonce) {
    P init{P::PairInit{desktop_box, sim.box_public_b64(), "", nonce}};
    protocol::Envelope e;
    e.to = desktop_routing;
    e.ciphertext_b64 = tivra_base::base64_encode(init.to_json());
    e.unsealed = true;
    ASSERT_TRUE(sim.send(e.to_json()));
  }

  void ack(const std::string& mid) {
    ASSERT_TRUE(sim.send(Json{{"type", "relay-ack"}, {"to", desktop_routing}, {"mid", mid}, {"hop", "peer"}}.dump()));
  }

  // The next envelope frame (relay-acks are collected on the way).
  std::optional<Json> next_envelope(std::chrono::milliseconds timeout = kWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto frame = sim.next_frame(left);
      if (!frame) return std::nullopt;
      Json j = Json::parse(*frame, nullptr, false);
      if (j.value("type", "") == "relay-ack") acks.push_back(j);
      else if (j.value("type", "") == "envelope") return j;
    }
    return std::nullopt;
  }

  std::optional<P> open(const Json& envelope) {
    auto plain = sim.open_from(desktop_box, envelope["nonce_b64"].get<std::string>(),
                               envelope["ciphertext_b64"].get<std::string>());
    EXPECT_TRUE(plain) << (plain ? "" : plain.error());
    if (!plain) return std::nullopt;
    auto payload = protocol::read_sealed_payload(*plain);
    EXPECT_TRUE(payload);
    if (!payload) return std::nullopt;
    return *payload;
  }

  std::optional<P> next_payload(std::chrono::milliseconds timeout = kWait) {
    auto e = next_envelope(timeout);
    if (!e) return std::nullopt;
    return open(*e);
  }
};

class MessagingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("e2e");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TIVRA_RELAY_URL", relay_.ws_url().c_str(), 1);
    ::setenv("TIVRA_UPLOAD_DIR", (home_ / "uploads").c_str(), 1);
    ::setenv("TIVRA_CONV_TOKEN", "e2e-upload-token", 1);
    ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
    ::setenv("TIVRA_APPROVAL_MODE_PATH", (home_ / "approval.json").c_str(), 1);
    ::unsetenv("TIVRA_CHUNKED_SEND");

    auto built = app_state::AppState::build();
    ASSERT_TRUE(built) << built.error();
    state_ = *built;

    options_.services = std::make_shared<const app_state::RequestServices>(services());
    // The test drives resend passes itself.
    options_.resend_period = std::chrono::hours(1);
    options_.link.backoff_caps_ms = {100, 200, 400, 800, 1000};

    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    ASSERT_TRUE(app_state::start_relay_for(state_, io_.get_executor(), options_));
    ASSERT_TRUE(test_relay::TestRelay::wait_for(
        [&] { return relay_.is_registered(state_->keypair.ed25519_public_b64); }, kWait));
  }

  // A test router ("echo" answers its parameters, "big" a large capture)
  // and a chat that echoes; fixtures that want the real ones override it.
  virtual app_state::RequestServices services() {
    auto services = app_state::default_request_services();
    services.dispatch = [this](app_state::AppState&, std::string method, std::string, Json params)
        -> asio::awaitable<app_state::RequestServices::RpcResult> {
      ++dispatched_;
      if (method == "echo") co_return params;
      if (method == "big") co_return Json{{"content", std::string(100 * 1024, 'c')}};
      co_return std::unexpected(rpc_engine::RpcError::method_not_supported(method));
    };
    services.chat = [](std::string text) -> asio::awaitable<std::expected<std::string, std::string>> {
      co_return "you said " + text;
    };
    return services;
  }

  void TearDown() override {
    (void)state_->relay_handle.take();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    state_.reset();
    temp_dir_.reset();
  }

  std::unique_ptr<Phone> make_phone() {
    auto phone = std::make_unique<Phone>();
    phone->desktop_box = state_->keypair.public_b64;
    phone->desktop_routing = state_->keypair.ed25519_public_b64;
    EXPECT_TRUE(phone->connect(relay_.ws_url()));
    return phone;
  }

  // A phone paired through the pairing link.
  std::unique_ptr<Phone> paired_phone() {
    auto phone = make_phone();
    auto payload = app_state::make_pair_payload(*state_);
    EXPECT_TRUE(payload);
    phone->send_pair_init(form_value(payload->url, "nonce"));
    auto ack = phone->next_payload();
    EXPECT_TRUE(ack && std::holds_alternative<P::PairAck>(ack->kind));
    return phone;
  }

  test_relay::TestRelay relay_;
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
  std::shared_ptr<app_state::AppState> state_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  app_state::RelayStartOptions options_;
  std::atomic<int> dispatched_{0};
};

}  // namespace messaging_e2e
