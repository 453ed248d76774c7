#include "rpc_engine/persist/card_server_supervisor.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_peer_owner/peer_owner.hpp"
#include "tivra_vocab/time.hpp"
#include "net/awaitable.hpp"
#include "net/close_on_exec_sockets.hpp"

namespace rpc_engine::persist {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

using net::tuple_awaitable;
constexpr std::string_view kProbeRequest = "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(tuple_awaitable);
}

}  // namespace

asio::awaitable<PortProbe> probe_card_server_port(std::uint16_t port, std::chrono::milliseconds step) {
  const PortProbe silent;
  auto ex = co_await asio::this_coro::executor;
  tcp::socket sock(ex);
  asio::steady_timer timer(ex);
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  if (net::open_close_on_exec(sock, ep.protocol())) co_return silent;

  timer.expires_after(step);
  auto connected = co_await (sock.async_connect(ep, tuple_awaitable) || timer.async_wait(tuple_awaitable));
  if (connected.index() != 0 || std::get<0>(std::get<0>(connected))) co_return silent;
  if (auto owner = tivra_peer_owner::check_peer_is_owner(sock.native_handle()); !owner)
    co_return PortProbe{PortProbe::Kind::Foreign, owner.error().text};

  timer.expires_after(step);
  auto sent = co_await (asio::async_write(sock, asio::buffer(kProbeRequest.data(), kProbeRequest.size()), tuple_awaitable) ||
                        timer.async_wait(tuple_awaitable));
  if (sent.index() != 0 || std::get<0>(std::get<0>(sent))) co_return silent;

  // The read limit covers the whole reading step.
  timer.expires_after(step);
  std::string reply;
  std::array<char, 256> chunk;
  for (;;) {
    auto got = co_await (sock.async_read_some(asio::buffer(chunk), tuple_awaitable) || timer.async_wait(tuple_awaitable));
    if (got.index() != 0) co_return silent;  // the read step ran out of time
    auto [ec, n] = std::get<0>(got);
    reply.append(chunk.data(), n);
    if (ec || n == 0 || reply.find("\r\n") != std::string::npos || reply.size() > 64) break;
  }
  boost::system::error_code ignored;
  sock.close(ignored);
  std::string text = tivra_base::utf8::lossy_decode(reply);
  if (text.size() >= 12 && (text.starts_with("HTTP/1.1 200") || text.starts_with("HTTP/1.0 200")))
    co_return PortProbe{PortProbe::Kind::Ours, {}};
  co_return silent;
}

asio::awaitable<bool> health_probe_200(std::uint16_t port, std::chrono::milliseconds step) {
  const PortProbe probe = co_await probe_card_server_port(port, step);
  co_return probe.kind == PortProbe::Kind::Ours;
}

void write_cardserver_dead_sentinel() {
  std::filesystem::path path;
  if (auto p = tivra_base::env_non_empty("TIVRA_CARDSERVER_DEAD_FILE")) {
    path = *p;
  } else if (auto home = tivra_base::env_non_empty("HOME")) {
    path = std::filesystem::path(*home) / ".claude" / "tivra-cardserver-dead";
  } else {
    return;
  }
  if (path.has_parent_path()) (void)tivra_base::create_dirs(path.parent_path());
  (void)tivra_base::atomic_write_file(path, "card server gave up at " + tivra_vocab::now_iso() + "\n", 0600);
}

asio::awaitable<void> supervise_card_server(std::string db_path_text, std::uint16_t port, BuildCardServer build,
                                            SupervisorLog log, SupervisorTimings timings) {
  unsigned port_conflicts = 0;
  unsigned failures = 0;
  const unsigned limit = kSupervisorAttempts;
  for (;;) {
    const PortProbe probe = co_await probe_card_server_port(port, timings.probe_step);
    if (probe.kind == PortProbe::Kind::Foreign) {
      // Never given way to: try to bind as for a busy port, so the owner's
      // server starts once the other account lets the port go.
      log("WARN", fmt::format("card server: port {} is held by a socket that is not this user's ({}) — not trusting "
                              "it; trying to bind our own",
                              port, probe.why));
    }
    if (probe.kind == PortProbe::Kind::Ours) {
      log("INFO", fmt::format("card server: port {} already serving /health — another server owns it; polling every "
                              "{}s and will (re)bind when it stops answering",
                              port, timings.incumbent_poll.count() / 1000));
      do {
        co_await sleep_for(timings.incumbent_poll);
      } while (co_await health_probe_200(port, timings.probe_step));
      log("WARN", fmt::format("card server: incumbent on {} stopped answering /health — attempting in-process (re)bind",
                              port));
      port_conflicts = 0;
      failures = 0;
      continue;
    }

    auto server = build();
    if (!server) {
      ++failures;
      if (failures >= limit) {
        log("ERROR", fmt::format("card server PERMANENTLY UNAVAILABLE — ask-store init failed at {} after {} attempts; "
                                 "giving up: {}",
                                 db_path_text, failures, server.error()));
        write_cardserver_dead_sentinel();
        co_return;
      }
      log("WARN", fmt::format("card server: ask-store init failed at {} (attempt {}/{}); retrying in {}s: {}",
                              db_path_text, failures, limit, timings.store_retry.count() / 1000, server.error()));
      co_await sleep_for(timings.store_retry);
      continue;
    }

    boost::system::error_code ec = co_await (*server)(port);
    if (ec == asio::error::address_in_use) {
      ++port_conflicts;
      if (port_conflicts >= limit) {
        log("ERROR", fmt::format("card server unavailable — port conflict on {} after {} attempts; giving up", port,
                                 port_conflicts));
        write_cardserver_dead_sentinel();
        co_return;
      }
      log("WARN", fmt::format("card server: bind {} in use (attempt {}/{}); retrying in {}s", port, port_conflicts,
                              limit, timings.port_retry.count() / 1000));
      co_await sleep_for(timings.port_retry);
    } else if (ec) {
      ++failures;
      if (failures >= limit) {
        log("ERROR", fmt::format("card server PERMANENTLY UNAVAILABLE — non-recoverable serve error on {} after {} "
                                 "attempts; giving up: {}",
                                 port, failures, ec.message()));
        write_cardserver_dead_sentinel();
        co_return;
      }
      log("WARN", fmt::format("card server: serve loop died on {} (attempt {}/{}): {}; rebinding in {}s", port,
                              failures, limit, ec.message(), timings.store_retry.count() / 1000));
      co_await sleep_for(timings.store_retry);
    } else {
      log("INFO", fmt::format("card server: serve({}) returned Ok — clean stop", port));
      co_return;
    }
  }
}

}  // namespace rpc_engine::persist
