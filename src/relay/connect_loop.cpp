#include "relay/connect_loop.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/hello.hpp"
#include "relay/backoff.hpp"
#include "relay/challenge.hpp"
#include "relay/relay_ack.hpp"
#include "relay/relay_url.hpp"
#include "relay/watchdog.hpp"
#include "relay/ws_connection.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"
#include "net/awaitable.hpp"

namespace relay {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

using net::tuple_awaitable;

// What the one pending read of a connection left behind.
struct Inbox {
  std::optional<ReadResult> result;
  bool control_seen = false;
};

struct Registered {
  std::shared_ptr<WsConnection> conn;
  std::shared_ptr<Inbox> inbox;
};

struct LiveEnd {
  bool task_ends = false;
  std::string reason;
};

LiveEnd drop_with(std::string reason) { return LiveEnd{false, std::move(reason)}; }

std::uint32_t saturating_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

std::string age_text(std::uint64_t then_ms, std::uint64_t now_ms) {
  if (then_ms == 0) return "never";
  return std::to_string(secs_between(then_ms, now_ms)) + "s ago";
}

std::string tool_start_frame(const RelayOutbound::ToolStart& t) {
  tivra_base::Json j = tivra_base::Json::object();
  j["type"] = "tool_start";
  j["tool_name"] = t.tool_name;
  j["ts"] = t.ts;
  return tivra_base::dump_compact(j);
}

class Link {
 public:
  Link(std::string url, LinkIdentity identity, std::shared_ptr<RelayHandler> handler,
       std::shared_ptr<LinkShared> shared, LinkSettings settings)
      : url_(std::move(url)),
        identity_(std::move(identity)),
        handler_(std::move(handler)),
        shared_(std::move(shared)),
        settings_(std::move(settings)),
        rng_(std::random_device{}()) {}

  asio::awaitable<void> run() {
    auto ex = co_await asio::this_coro::executor;
    wake_ = std::make_shared<asio::steady_timer>(ex);
    std::weak_ptr<asio::steady_timer> weak_wake = wake_;
    shared_->wakeup.attach([ex, weak_wake] {
      asio::post(ex, [weak_wake] {
        if (auto t = weak_wake.lock()) t->cancel();
      });
    });
    struct EndGuard {
      LinkShared& shared;
      ~EndGuard() {
        shared.wakeup.detach();
        shared.envelopes.close_receiver();
        shared.outbound.close_receiver();
        shared.raw.close_receiver();
      }
    } end_guard{*shared_};

    auto endpoint = parse_ws_url(url_);
    auto challenge_url = challenge_url_from_ws(url_);
    if (!endpoint || !challenge_url) {
      shared_->status.set_error("bad relay url scheme: " + url_);
      co_return;
    }
    endpoint_ = std::move(*endpoint);
    challenge_url_ = std::move(*challenge_url);

    std::uint32_t attempt = 0;
    for (;;) {
      shared_->status.begin_attempt();
      obs().reconnects.fetch_add(1);
      obs().state.store(kStateReconnecting);

      auto reg = co_await register_once();
      if (!reg) {
        shared_->status.set_error(std::move(reg.error()));
        attempt = saturating_inc(attempt);
        co_await sleep_ms(backoff_delay_ms(attempt, settings_.backoff_caps_ms));
        continue;
      }

      attempt = 0;
      std::uint64_t connects = obs().mark_connected();
      tivra_base::logf("[tivra-relay] lifecycle: connected (registered routing key, connects={})", connects);
      shared_->status.set_connected();

      LiveEnd end = co_await live(reg->conn, reg->inbox);
      // No closing handshake: the socket is simply closed, at once, so the
      // relay stops routing to it while we back off.
      reg->conn->close();
      if (end.task_ends) co_return;

      shared_->status.set_dropped(end.reason);
      std::uint64_t drops = obs().drops.fetch_add(1) + 1;
      obs().state.store(kStateReconnecting);
      tivra_base::logf("[tivra-relay] lifecycle: dropped (drops={}); backing off then reconnecting", drops);
      attempt = saturating_inc(attempt);
      co_await sleep_ms(backoff_delay_ms(attempt, settings_.backoff_caps_ms));
    }
  }

 private:
  RelayObservability& obs() { return shared_->obs; }

  asio::awaitable<void> sleep_ms(std::uint64_t ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(tuple_awaitable);
  }

  // Waits until `deadline`, or less when something pokes the wake timer.
  asio::awaitable<void> wait_until(Clock::time_point deadline) {
    wake_->expires_at(deadline);
    co_await wake_->async_wait(tuple_awaitable);
  }

  void start_read(const std::shared_ptr<WsConnection>& conn, const std::shared_ptr<Inbox>& inbox) {
    std::weak_ptr<asio::steady_timer> weak_wake = wake_;
    conn->start_read([inbox, weak_wake](ReadResult r) {
      inbox->result = std::move(r);
      if (auto t = weak_wake.lock()) t->cancel();
    });
  }

  // Challenge, signature, websocket, hello and hello-ack.
  asio::awaitable<std::expected<Registered, std::string>> register_once() {
    auto challenge = co_await fetch_challenge(challenge_url_, settings_);
    if (!challenge) co_return std::unexpected(std::move(challenge.error()));

    auto signature = identity_.sign(*challenge);
    if (!signature) co_return std::unexpected("sign challenge: " + signature.error());

    auto opened = co_await open_websocket(endpoint_, settings_);
    if (!opened) co_return std::unexpected("connect: " + opened.error());
    std::shared_ptr<WsConnection> conn = std::move(*opened);

    protocol::Hello hello{identity_.routing_key_b64, std::move(*signature), std::move(*challenge)};
    if (auto ec = co_await conn->write_text(hello.to_json())) {
      conn->close();
      co_return std::unexpected(std::string("hello send failed"));
    }

    auto inbox = std::make_shared<Inbox>();
    std::weak_ptr<asio::steady_timer> weak_wake = wake_;
    conn->on_control([inbox, weak_wake](ControlKind) {
      inbox->control_seen = true;
      if (auto t = weak_wake.lock()) t->cancel();
    });
    start_read(conn, inbox);
    const auto deadline = Clock::now() + settings_.hello_ack_timeout;
    while (!inbox->result && !inbox->control_seen && Clock::now() < deadline) {
      co_await wait_until(deadline);
    }
    // Anything but a text frame first (a ping, a close, the end, nothing in
    // time) leaves the relay's answer unknown.
    if (inbox->control_seen || !inbox->result || inbox->result->ec || !inbox->result->text) {
      conn->close();
      co_return std::unexpected(std::string("hello-ack timeout"));
    }
    std::string reply = std::move(inbox->result->data);
    inbox->result.reset();
    auto ack = protocol::read_hello_ack(reply);
    if (!ack || ack->type != "hello-ack" || !ack->ok) {
      conn->close();
      co_return std::unexpected("relay rejected hello: " + reply);
    }
    if (ack->pubkey_b64 != identity_.routing_key_b64) {
      conn->close();
      co_return std::unexpected(std::string("hello-ack pubkey mismatch (routing key desync)"));
    }
    co_return Registered{std::move(conn), std::move(inbox)};
  }

  asio::awaitable<LiveEnd> live(std::shared_ptr<WsConnection> conn, std::shared_ptr<Inbox> inbox) {
    std::shared_ptr<LinkShared> shared = shared_;
    conn->on_control([shared](ControlKind kind) {
      if (kind == ControlKind::Close) return;  // counted when the read ends
      shared->obs.frames_in.fetch_add(1);
      shared->obs.last_frame_ms.store(now_unix_ms());
    });
    auto now = Clock::now();
    auto next_watchdog = now + settings_.watchdog_period;
    auto next_ping = now + settings_.ping_period;
    auto next_alive = now + settings_.alive_period;
    start_read(conn, inbox);

    enum Source { Watchdog, Alive, Ping, Envelopes, Outbound, Raw, Inbound };
    std::vector<Source> ready;
    for (;;) {
      ready.clear();
      now = Clock::now();
      if (now >= next_watchdog) ready.push_back(Watchdog);
      if (now >= next_alive) ready.push_back(Alive);
      if (now >= next_ping) ready.push_back(Ping);
      if (shared_->envelopes.ready()) ready.push_back(Envelopes);
      if (shared_->outbound.ready()) ready.push_back(Outbound);
      if (shared_->raw.ready()) ready.push_back(Raw);
      if (inbox->result) ready.push_back(Inbound);
      if (ready.empty()) {
        co_await wait_until(std::min(std::min(next_watchdog, next_ping), next_alive));
        continue;
      }
      // No source has priority: pick one of the ready ones at random.
      Source pick = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(rng_)];

      switch (pick) {
        case Watchdog: {
          next_watchdog += settings_.watchdog_period;
          if (auto reason = watchdog_tick()) co_return LiveEnd{false, std::move(*reason)};
          break;
        }
        case Alive:
          next_alive += settings_.alive_period;
          log_alive();
          break;
        case Ping:
          next_ping += settings_.ping_period;
          obs().pings.fetch_add(1);
          if (co_await conn->ping()) co_return drop_with("keepalive ping failed; reconnecting");
          break;
        case Envelopes: {
          auto envelope = shared_->envelopes.pop();
          if (!envelope) co_return LiveEnd{true, {}};
          if (co_await conn->write_text(envelope->to_json())) {
            co_return drop_with("write failed; reconnecting");
          }
          obs().frames_out.fetch_add(1);
          break;
        }
        case Outbound: {
          auto item = shared_->outbound.pop();
          if (!item) co_return LiveEnd{true, {}};
          // Envelope items have no sender and are discarded.
          if (const auto* tool = std::get_if<RelayOutbound::ToolStart>(&item->kind)) {
            if (co_await conn->write_text(tool_start_frame(*tool))) {
              co_return drop_with("tool_start write failed; reconnecting");
            }
            obs().frames_out.fetch_add(1);
          }
          break;
        }
        case Raw: {
          auto text = shared_->raw.pop();
          if (!text) co_return LiveEnd{true, {}};
          if (co_await conn->write_text(std::move(*text))) {
            co_return drop_with("peer-ack write failed; reconnecting");
          }
          obs().frames_out.fetch_add(1);
          break;
        }
        case Inbound: {
          ReadResult r = std::move(*inbox->result);
          inbox->result.reset();
          obs().frames_in.fetch_add(1);
          obs().last_frame_ms.store(now_unix_ms());
          if (r.ec) {
            if (is_orderly_close(r.ec)) co_return drop_with("relay closed");
            co_return drop_with("read: " + r.ec.message());
          }
          co_await handle_frame(r);
          start_read(conn, inbox);
          break;
        }
      }
    }
  }

  // Returns the drop reason when the socket is judged half-open.
  std::optional<std::string> watchdog_tick() {
    WatchdogInput in;
    in.now_ms = now_unix_ms();
    in.last_frame_ms = obs().last_frame_ms.load();
    in.connected_at_ms = obs().connected_at_ms.load();
    in.last_peer_ms = obs().last_peer_ms.load();
    in.state = obs().state.load();
    WatchdogResult r = watchdog_check(in, settings_);
    if (r.verdict == WatchdogVerdict::HalfOpen) {
      obs().state.store(kStateStale);
      tivra_base::logf(
          "[tivra-relay] watchdog: half-open socket (no transport frame for {}s > {}s); tearing down to reconnect",
          r.age_ms / 1000, settings_.half_open_limit_ms / 1000);
      return std::string("stale socket (watchdog); reconnecting");
    }
    if (r.verdict == WatchdogVerdict::PeerStale) {
      obs().state.store(kStateStale);
      tivra_base::logf(
          "[tivra-relay] watchdog: peer-app stale (no sealed envelope for {}s > {}s); socket still up, state=stale",
          r.age_ms / 1000, settings_.peer_stale_limit_ms / 1000);
    }
    return std::nullopt;
  }

  void log_alive() {
    std::uint64_t now = now_unix_ms();
    tivra_base::logf(
        "[tivra-relay] relay alive: {} rpcs ({} peer), last transport {}, last peer {}, state={}, reconnects={}, drops={}",
        obs().frames_in.load(), obs().peer_inbound.load(), age_text(obs().last_frame_ms.load(), now),
        age_text(obs().last_peer_ms.load(), now), state_word(obs().state.load()), obs().reconnects.load(),
        obs().drops.load());
  }

  asio::awaitable<void> handle_frame(const ReadResult& r) {
    bool may_be_ack = r.text || tivra_base::utf8::is_valid(r.data);
    if (may_be_ack) {
      if (auto ack = parse_relay_ack(r.data)) {
        try {
          co_await handler_->on_relay_ack(ack->mid, ack->hop);
        } catch (const std::exception& e) {
          tivra_base::logf("[tivra-relay] relay-ack handler failed: {}", e.what());
        }
        co_return;
      }
    }
    auto envelope = protocol::read_envelope(r.data);
    if (!envelope) co_return;  // neither an ack nor an envelope: counted, nothing more
    obs().mark_peer_inbound();
    obs().state.store(kStateLive);
    auto started = Clock::now();
    try {
      co_await handler_->on_envelope(std::move(*envelope));
    } catch (const std::exception& e) {
      tivra_base::logf("[tivra-relay] envelope handler failed: {}", e.what());
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    tivra_base::logf("[tivra-relay] rpc: envelope dispatched in {}ms", took);
  }

  std::string url_;
  LinkIdentity identity_;
  std::shared_ptr<RelayHandler> handler_;
  std::shared_ptr<LinkShared> shared_;
  LinkSettings settings_;
  std::mt19937_64 rng_;
  Endpoint endpoint_;
  std::string challenge_url_;
  std::shared_ptr<asio::steady_timer> wake_;
};

}  // namespace

asio::awaitable<void> connect_loop(std::string url, LinkIdentity identity, std::shared_ptr<RelayHandler> handler,
                                   std::shared_ptr<LinkShared> shared, LinkSettings settings) {
  Link link(std::move(url), std::move(identity), std::move(handler), std::move(shared), std::move(settings));
  co_await link.run();
}

}  // namespace relay
