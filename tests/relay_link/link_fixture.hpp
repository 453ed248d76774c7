#pragma once
// A link under test: a two-thread Asio runtime, a handler that records what
// arrives, the desktop identity, a test relay and short timings.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "crypto/keypair.hpp"
#include "relay/handle.hpp"
#include "relay/handler.hpp"
#include "relay/spawn.hpp"
#include "test_relay.hpp"

namespace relay_link_test {

using namespace std::chrono_literals;

class RecordingHandler : public relay::RelayHandler {
 public:
  boost::asio::awaitable<void> on_envelope(protocol::Envelope envelope) override {
    std::lock_guard lock(mutex_);
    envelopes_.push_back(std::move(envelope));
    co_return;
  }
  boost::asio::awaitable<void> on_relay_ack(std::string_view mid, std::string_view hop) override {
    std::lock_guard lock(mutex_);
    acks_.emplace_back(std::string(mid), std::string(hop));
    co_return;
  }
  std::vector<protocol::Envelope> envelopes() const {
    std::lock_guard lock(mutex_);
    return envelopes_;
  }
  std::vector<std::pair<std::string, std::string>> acks() const {
    std::lock_guard lock(mutex_);
    return acks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<protocol::Envelope> envelopes_;
  std::vector<std::pair<std::string, std::string>> acks_;
};

// Timings a hundred times shorter than the product's.
inline relay::LinkSettings fast_settings() {
  relay::LinkSettings s;
  s.challenge_timeout = 1000ms;
  s.connect_timeout = 500ms;
  s.handshake_timeout = 300ms;
  s.hello_ack_timeout = 400ms;
  s.write_timeout = 1000ms;
  s.watchdog_period = 50ms;
  s.ping_period = 120ms;
  s.alive_period = 300ms;
  s.half_open_limit_ms = 500;
  s.peer_stale_limit_ms = 700;
  s.backoff_caps_ms = {40, 80, 120, 160, 200};
  return s;
}

class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~Runtime() { stop(); }
  void stop() {
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
  std::vector<std::thread> threads_;
};

class LinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    handle.reset();
    runtime.reset();  // ends the link task before the relay goes
    relay.reset();
  }

  void start_link(const std::string& url, relay::LinkSettings settings = fast_settings()) {
    handle.emplace(relay::spawn(runtime->executor(), url, keys, handler, std::move(settings)));
  }
  void start_link(relay::LinkSettings settings = fast_settings()) { start_link(relay->ws_url(), std::move(settings)); }

  const std::string& key() const { return keys.ed25519_public_b64; }

  bool wait_connected(std::chrono::milliseconds timeout = 5s) {
    bool ok = test_relay::TestRelay::wait_for([&] { return handle->status().connected; }, timeout);
    if (!ok) ADD_FAILURE() << "not connected; last error: " << handle->status().last_error.value_or("<none>");
    return ok;
  }
  bool wait_error(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    return test_relay::TestRelay::wait_for([&] { return handle->status().last_error == text; }, timeout);
  }

  crypto::KeyPair keys = crypto::KeyPair::generate();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::unique_ptr<test_relay::TestRelay> relay = std::make_unique<test_relay::TestRelay>();
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
  std::optional<relay::RelayHandle> handle;
};

}  // namespace relay_link_test
