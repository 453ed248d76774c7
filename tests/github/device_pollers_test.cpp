// The phone's GitHub sign-in started again and again: one poller per pair
// polls only the newest device code, and a replaced flow never stores
// the token GitHub hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connectors/dispatcher.hpp"
#include "connectors/github_device_pollers.hpp"
#include "crypto/keypair.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fake_http/server.hpp"
#include "gh_auth/gh_auth.hpp"
#include "pair_store/database.hpp"

namespace {

using fake_claude::ScopedEnv;
using Json = tivra_base::Json;
using namespace std::chrono_literals;

// The device code a poll asked about ("DEV-3" from "...&device_code=DEV-3&...").
std::string polled_code(const fake_http::Request& r) {
  const auto at = r.body.find("device_code=");
  if (at == std::string::npos) return {};
  const auto from = at + 12;
  return r.body.substr(from, r.body.find('&', from) - from);
}

template <typename Pred>
bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class GitHubDevicePollers : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = *pair_store::Database::open(tmp_.path() / "sessions.db");
    identity_ = crypto::KeyPair::generate();
    server_.set_handler([this](const fake_http::Request& r) { return github(r); });
  }

  // Device codes DEV-1, DEV-2, ...; every code's poll is pending until the
  // test grants, then it gets a token of its own.
  fake_http::Response github(const fake_http::Request& r) {
    std::unique_lock lock(mu_);
    if (r.target == "/login/device/code") {
      const std::string code = "DEV-" + std::to_string(++issued_);
      return {200, R"({"device_code":")" + code +
                       R"(","user_code":"U","verification_uri":"https://github.com/login/device","expires_in":3000,"interval":5})"};
    }
    if (r.target == "/login/oauth/access_token") {
      const std::string code = polled_code(r);
      if (hold_ && code == "DEV-1") {
        // The first flow's poll is answered only once the test lets it go.
        auto released = hold_;
        lock.unlock();
        released->wait();
        return {200, R"({"access_token":"gho_TOKEN-)" + code + "\"}"};
      }
      if (!granted_) return {400, R"({"error":"authorization_pending"})"};
      return {200, R"({"access_token":"gho_TOKEN-)" + code + "\"}"};
    }
    return {404, ""};
  }

  Json connect() {
    auto r = connectors::dispatch_connector_rpc(db_, identity_, phone_, "connector.connect", Json{{"id", "github"}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }

  std::vector<std::string> polls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      if (r.target == "/login/oauth/access_token") out.push_back(polled_code(r));
    return out;
  }

  std::optional<std::string> stored_token() {
    auto t = gh_auth::load_token(*db_, identity_, phone_, identity_.ed25519_public_b64);
    if (!t || !*t) return std::nullopt;
    return (**t).token;
  }

  fake_claude::TempDir tmp_;
  fake_http::Server server_;
  ScopedEnv web_{"TIVRA_GITHUB_WEB_BASE_URL", server_.base_url()};
  ScopedEnv client_{"TIVRA_GITHUB_CLIENT_ID", "Iv1.device-client"};
  ScopedEnv test_paths_{"TIVRA_GATE_TEST_PATHS", "1"};
  ScopedEnv second_{"TIVRA_GH_DEVICE_SECOND_MS", "10"};
  ScopedEnv bridge_{"TIVRA_BRIDGE_HOME", (tmp_.path() / "bridge").string()};
  std::shared_ptr<pair_store::Database> db_;
  crypto::KeyPair identity_;
  std::string phone_ = "phone+key/1=";
  std::mutex mu_;
  int issued_ = 0;
  bool granted_ = false;
  std::shared_ptr<std::shared_future<void>> hold_;
};

TEST_F(GitHubDevicePollers, ManySignInsInARowLeaveOnePollerOnTheNewestCode) {
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(connect()["started"], true);
    EXPECT_LE(connectors::github_device::device_pollers().live(), 1u);
  }
  const std::string newest = "DEV-" + std::to_string(kRequests);
  // Once the newest code is polled, no older one ever is again.
  ASSERT_TRUE(eventually([&] {
    auto p = polls();
    return std::count(p.begin(), p.end(), newest) >= 3;
  }));
  {
    std::lock_guard lock(mu_);
    granted_ = true;
  }
  ASSERT_TRUE(eventually([&] { return connectors::github_device::device_pollers().live() == 0; }));
  EXPECT_EQ(stored_token(), "gho_TOKEN-" + newest);

  // A poller left behind by any request would poll its code to the end.
  // (How often a replaced poller polled before it was stopped depends on
  // the machine's speed, so it is not counted.)
  const auto p = polls();
  const auto first_newest = std::find(p.begin(), p.end(), newest);
  EXPECT_TRUE(std::all_of(first_newest, p.end(), [&](const std::string& c) { return c == newest; }));
}

TEST_F(GitHubDevicePollers, AFlowReplacedWhileItsPollIsOutStoresNothing) {
  std::promise<void> release;
  hold_ = std::make_shared<std::shared_future<void>>(release.get_future().share());
  // A failed assertion must not leave the fake's handler waiting.
  struct Release {
    std::promise<void>& p;
    ~Release() {
      try {
        p.set_value();
      } catch (const std::future_error&) {
      }
    }
  } released_at_end{release};

  connect();
  ASSERT_TRUE(eventually([&] { return !polls().empty(); }));  // DEV-1's poll waits for its answer
  connect();                                                  // DEV-2 replaces it
  release.set_value();  // now GitHub grants DEV-1
  // The replaced flow drops DEV-1's token; DEV-2 then polls, pending.
  ASSERT_TRUE(eventually([&] {
    auto p = polls();
    return std::count(p.begin(), p.end(), "DEV-2") >= 2;
  }));
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(connectors::github_device::device_pollers().live(), 1u);
  {
    std::lock_guard lock(mu_);
    granted_ = true;
  }
  ASSERT_TRUE(eventually([&] { return connectors::github_device::device_pollers().live() == 0; }));
  EXPECT_EQ(stored_token(), "gho_TOKEN-DEV-2");
}

}  // namespace
