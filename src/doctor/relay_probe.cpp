#include "doctor/relay_probe.hpp"

#include <memory>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "net/http_client.hpp"
#include "relay/relay_url.hpp"
#include "relay/tls.hpp"
#include "net/awaitable.hpp"
#include "net/close_on_exec_sockets.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace doctor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

using net::tuple_awaitable;
constexpr auto kProbeLimit = 5s;

enum class Step { Resolve, Connect, Tls, Upgrade };

struct ProbeOutcome {
  bool ok = false;
  bool timed_out = false;
  Step step = Step::Resolve;
  error_code ec;
  unsigned status = 0;  // the server's answer when it declined the upgrade
};

ProbeOutcome failed(Step step, error_code ec) {
  ProbeOutcome o;
  o.step = step;
  o.ec = ec;
  o.timed_out = ec == beast::error::timeout;
  return o;
}

bool is_tls_error(const error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() || ec.category() == asio::ssl::error::get_stream_category();
}

RelayFailureKind kind_of(const ProbeOutcome& o) {
  if (o.timed_out) return {RelayFailureKind::WsUpgradeBlocked};
  if (o.ec == websocket::error::upgrade_declined && o.status != 0) {
    if (o.status == 401 || o.status == 403) return {RelayFailureKind::AuthRejected};
    if (o.status == 407) return {RelayFailureKind::ProxyAuth};
    return RelayFailureKind::http_status(static_cast<std::uint16_t>(o.status));
  }
  if (o.step == Step::Tls || is_tls_error(o.ec)) return {RelayFailureKind::TlsInterception};
  if (o.step == Step::Resolve || o.step == Step::Connect) return {RelayFailureKind::TcpConnect};
  // During the upgrade: an orderly end of the stream or a malformed answer
  // means something in between dropped or mangled the upgrade; a reset or
  // other socket error is the connection itself failing.
  const auto& http_category = beast::http::make_error_code(beast::http::error::end_of_stream).category();
  if (o.ec == asio::error::eof || o.ec.category() == http_category || o.ec == websocket::condition::handshake_failed ||
      o.ec == websocket::condition::protocol_violation)
    return {RelayFailureKind::WsUpgradeBlocked};
  if (o.ec.category() == boost::system::system_category() || o.ec.category() == asio::error::get_misc_category())
    return {RelayFailureKind::TcpConnect};
  return {RelayFailureKind::WsUpgradeBlocked};
}

// Connect, TLS when the stream has it, then the upgrade; every step ends
// by the deadline (the TCP layer's expiry), and the socket is closed at
// once after a successful upgrade without sending anything.
// (Everything by reference: the caller's frame outlives this call, and
// no argument object is built inside the caller's co_await.)
template <class Ws>
asio::awaitable<ProbeOutcome> open_and_close(Ws& ws, const relay::Endpoint& endpoint,
                                             const tcp::resolver::results_type& results,
                                             const Clock::time_point& deadline) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp_layer.expires_at(deadline);
  auto [cec, connected_to] = co_await net::connect_close_on_exec(tcp_layer, results);
  (void)connected_to;
  if (cec) co_return failed(Step::Connect, cec);
  if constexpr (!std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>) {
    if (auto prepared = relay::prepare_tls_stream(ws.next_layer(), endpoint.host); !prepared)
      co_return failed(Step::Tls, asio::ssl::error::make_error_code(asio::ssl::error::unspecified_system_error));
    tcp_layer.expires_at(deadline);
    auto [tec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (tec) co_return failed(Step::Tls, tec);
  }
  tcp_layer.expires_at(deadline);
  websocket::response_type answer;
  auto [hec] = co_await ws.async_handshake(answer, endpoint.host_header, endpoint.target, tuple_awaitable);
  if (hec) {
    ProbeOutcome o = failed(Step::Upgrade, hec);
    o.status = answer.result_int();
    co_return o;
  }
  error_code ignored;
  tcp_layer.socket().close(ignored);
  ProbeOutcome ok;
  ok.ok = true;
  co_return ok;
}

asio::awaitable<ProbeOutcome> run_probe(relay::Endpoint endpoint, asio::ssl::context* tls, Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  asio::steady_timer resolve_timer(ex, deadline);
  auto resolved = co_await (resolver.async_resolve(endpoint.host, endpoint.port, tuple_awaitable) ||
                            resolve_timer.async_wait(tuple_awaitable));
  if (resolved.index() == 1) {
    ProbeOutcome o;
    o.timed_out = true;
    co_return o;
  }
  auto [rec, results] = std::get<0>(std::move(resolved));
  if (rec) co_return failed(Step::Resolve, rec);
  if (endpoint.tls) {
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ex, *tls);
    co_return co_await open_and_close(ws, endpoint, results, deadline);
  }
  websocket::stream<beast::tcp_stream> ws(ex);
  co_return co_await open_and_close(ws, endpoint, results, deadline);
}

std::unique_ptr<asio::ssl::context> client_tls_context() {
  namespace ssl = asio::ssl;
  try {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string relay_health_url() { return tivra_endpoints::relay_health_url(); }

std::optional<std::string> ws_url_from_health(std::string_view health_url) {
  auto parsed = boost::urls::parse_uri(health_url);
  if (!parsed) return std::nullopt;
  std::string scheme;
  std::uint16_t default_port = 0;
  switch (parsed->scheme_id()) {
    case boost::urls::scheme::http: scheme = "ws"; default_port = 80; break;
    case boost::urls::scheme::https: scheme = "wss"; default_port = 443; break;
    default: return std::nullopt;
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  std::string port;
  if (parsed->has_port() && !parsed->port().empty() && parsed->port_number() != default_port)
    port = ":" + std::string(parsed->port());
  return fmt::format("{}://{}{}/ws", scheme, std::string_view(parsed->encoded_host()), port);
}

std::optional<RelayFailureKind> probe_ws(const std::string& ws_url, std::chrono::milliseconds limit) {
  auto endpoint = relay::parse_ws_url(ws_url);
  if (!endpoint) return RelayFailureKind{RelayFailureKind::WsUpgradeBlocked};
  std::unique_ptr<asio::ssl::context> tls;
  if (endpoint->tls) {
    tls = client_tls_context();
    if (!tls) return RelayFailureKind{RelayFailureKind::TlsInterception};
  }
  asio::io_context io;
  std::optional<ProbeOutcome> outcome;
  const Clock::time_point deadline = Clock::now() + limit;
  asio::co_spawn(io, run_probe(std::move(*endpoint), tls.get(), deadline),
                 [&outcome](std::exception_ptr error, ProbeOutcome o) {
                   if (!error) outcome = o;
                 });
  io.run();
  if (!outcome) return RelayFailureKind{RelayFailureKind::WsUpgradeBlocked};
  if (outcome->ok) return std::nullopt;
  return kind_of(*outcome);
}

RelayDiagnosis diagnose_relay(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {false, fmt::format("relay: bad health URL {}: {}", url, parsed.error().message())};
  const std::string host = parsed->has_authority() ? parsed->host_address() : std::string();
  if (host.empty()) return {false, fmt::format("relay: health URL {} has no host", url)};

  net::HttpRequest request;
  request.url = url;
  request.connect_timeout = kProbeLimit;
  request.total_timeout = kProbeLimit;
  request.body_cap = 0;  // only the status matters
  const auto started = Clock::now();
  auto response = net::perform(request);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // Only the response head counts: a body that breaks off after it does
  // not change the answer.
  if (!response && response.error().response_status == 0)
    return {false, classify_http_error(response.error()).detail(host, response.error().message())};

  const long status = response ? response->status : response.error().response_status;
  if (status == 407) return {false, RelayFailureKind{RelayFailureKind::ProxyAuth}.detail(host, net::status_line(status))};
  if (status < 200 || status > 299)
    return {false, RelayFailureKind::http_status(static_cast<std::uint16_t>(status)).detail(host, fmt::format("after {} ms", ms))};

  std::string probe_text = fmt::format("{} HTTP {} ({} ms)", url, net::status_line(status), ms);
  auto ws_url = ws_url_from_health(url);
  if (!ws_url) return {true, std::move(probe_text)};
  if (auto kind = probe_ws(*ws_url); kind)
    return {false, probe_text + " | " + kind->detail(host, "on WebSocket upgrade")};
  return {true, probe_text + " | WebSocket upgrade ok"};
}

}  // namespace doctor
