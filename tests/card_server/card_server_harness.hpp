#pragma once
// A card server with its push and clear hooks on a free loopback port, a
// fake relay recording pushes, and a private HOME, store and mode files.
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fake_push/fake_push_server.hpp"
#include "raw_client.hpp"
#include "rpc_engine/ask_store/serve.hpp"
#include "rpc_engine/persist/card_hooks.hpp"
#include "test_env.hpp"
#include "tivra_ask_store/store.hpp"

namespace test_net {

struct HttpResult {
  int status = 0;
  tivra_base::Json body;
  std::string raw;
};

inline HttpResult parse_result(const std::string& raw) {
  HttpResult r;
  r.raw = raw;
  r.status = status_of(raw);
  auto parsed = tivra_base::parse_json(body_of(raw));
  if (parsed) r.body = std::move(*parsed);
  return r;
}

class CardServerHarness {
 public:
  explicit CardServerHarness(const std::string& tag,
                             rpc_engine::persist::PushTarget target = {"owner-1", std::string("phone-routing-key")})
      : CardServerHarness(tag, [target] { return target; }) {}
  // The push target read anew for every push and clear.
  CardServerHarness(const std::string& tag, std::function<rpc_engine::persist::PushTarget()> read_target)
      : fresh_home_(tag) {
    home_ = fresh_home_.path();
    db_ = home_ / ".claude" / "asks-keln.sqlite3";
    ::setenv("TIVRA_KELN_ASK_DB", db_.c_str(), 1);
    ::setenv("TIVRA_PERSIST_LOG", (home_ / "persist.log").c_str(), 1);
    ::setenv("TIVRA_APPROVAL_MODE_PATH", (home_ / "approval_mode.json").c_str(), 1);
    ::setenv("TIVRA_REVIEWER_MODE_PATH", (home_ / "reviewer_mode.json").c_str(), 1);
    ::setenv("TIVRA_TRUST_STORE_PATH", (home_ / "trust.json").c_str(), 1);
    std::filesystem::create_directories(home_ / "tmp");
    tmpdir_.emplace("TMPDIR", (home_ / "tmp").string());
    test_env::point_push_at(relay.url());

    rpc_engine::persist::CardHookOptions options;
    options.read_target = std::move(read_target);
    options.wait_for_send = std::chrono::seconds(5);
    auto built = rpc_engine::ask_store::server::AskServer::with_push_and_clear(
        db_, rpc_engine::persist::card_push_hook(db_, options), rpc_engine::persist::card_clear_hook(options));
    if (!built) throw std::runtime_error(built.error().message());

    std::promise<std::uint16_t> bound;
    auto fut = bound.get_future();
    boost::asio::co_spawn(io_,
                          rpc_engine::ask_store::server::serve(
                              *built, 0, {io_.get_executor(), pool_.get_executor()}, {},
                              [p = std::make_shared<std::promise<std::uint16_t>>(std::move(bound))](std::uint16_t port) {
                                p->set_value(port);
                              }),
                          boost::asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    port_ = fut.get();
  }
  ~CardServerHarness() {
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
    // A push or clear still on its way logs into this folder when it
    // settles: it settles before the folder goes.
    rpc_engine::persist::wait_for_card_sends();
  }

  HttpResult get(const std::string& target, const std::string& extra_headers = "") const {
    return parse_result(request(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                           "\r\n" + extra_headers + "\r\n"));
  }
  HttpResult post(const std::string& target, const std::string& body, const std::string& content_type = "application/json",
                  const std::string& extra_headers = "") const {
    return parse_result(request(port_, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + content_type +
                                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
                                           "\r\n" + body));
  }
  HttpResult post(const std::string& target, const tivra_base::Json& body) const {
    return post(target, tivra_base::dump_compact(body));
  }

  std::optional<tivra_ask_store::AskRecord> ask(const std::string& id) const {
    auto got = tivra_ask_store::get_ask(db_, id);
    return got ? *got : std::nullopt;
  }

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& db() const { return db_; }

  fake_push::FakePushServer relay;

 private:
  test_env::FreshHome fresh_home_;
  std::optional<fake_claude::ScopedEnv> tmpdir_;
  std::filesystem::path home_;
  std::filesystem::path db_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  boost::asio::thread_pool pool_{2};
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

// A hook card as the hook program posts it: blocking, with its window,
// gate key, tool, options with roles and non-blank card texts.
inline tivra_base::Json hook_card(const std::string& gate_key, const std::string& headline = "Delete the build folder") {
  return {
      {"source", "hook"},
      {"blocking", true},
      {"gate_key", gate_key},
      {"window", {{"tmux_session", "mobile"}, {"window_id", "@3"}, {"window_index", 2}}},
      {"tool", "Bash"},
      {"command", "rm -rf ./build"},
      {"command_preview", "rm -rf ./build"},
      {"risk_class", "destructive"},
      {"headline", headline},
      {"work_context", "Claude wants to remove the build folder in your project so it can rebuild from scratch."},
      {"why_gated", "It deletes files, which cannot be brought back."},
      {"the_other_side", "The folder is rebuilt by the next build, so little is lost."},
      {"options",
       tivra_base::Json::array({{{"number", 1}, {"label", "Yes"}, {"role", "approve"}},
                                {{"number", 2}, {"label", "No"}, {"role", "deny"}}})},
  };
}

}  // namespace test_net
