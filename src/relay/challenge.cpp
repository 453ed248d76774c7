#include "relay/challenge.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "protocol/strict_object.hpp"
#include "relay/relay_url.hpp"
#include "relay/tls.hpp"
#include "net/awaitable.hpp"
#include "net/close_on_exec_sockets.hpp"

namespace relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

std::expected<ChallengeResponse, protocol::WireError> read_challenge_response(std::string_view text) {
  auto doc = protocol::strict::parse_object(text);
  if (!doc) return std::unexpected(doc.error());
  protocol::strict::FieldReader f(*doc, doc->root, "");
  auto challenge = f.required_string("challenge");
  if (!challenge) return std::unexpected(challenge.error());
  auto ttl = f.defaulted_u64("ttl_secs", 0);
  if (!ttl) return std::unexpected(ttl.error());
  return ChallengeResponse{std::move(*challenge), *ttl};
}

namespace {

using net::tuple_awaitable;

using Deadline = std::chrono::steady_clock::time_point;

// Name resolution bounded by the deadline.
asio::awaitable<std::expected<tcp::resolver::results_type, std::string>> resolve(const Endpoint& e,
                                                                                 Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  asio::steady_timer timer(ex, deadline);
  auto r = co_await (resolver.async_resolve(e.host, e.port, tuple_awaitable) ||
                     timer.async_wait(tuple_awaitable));
  if (r.index() == 1) co_return std::unexpected(std::string("name resolution timed out"));
  auto [ec, results] = std::get<0>(std::move(r));
  if (ec) co_return std::unexpected(ec.message());
  co_return results;
}

template <class Stream>
asio::awaitable<std::expected<std::string, std::string>> exchange(Stream& stream, beast::tcp_stream& tcp,
                                                                  const Endpoint& e, Deadline deadline,
                                                                  std::size_t body_limit) {
  http::request<http::empty_body> req{http::verb::get, e.target, 11};
  req.set(http::field::host, e.host_header);
  req.set(http::field::user_agent, "tivra-desktop");
  req.set(http::field::accept, "application/json");
  tcp.expires_at(deadline);
  auto [wec, wn] = co_await http::async_write(stream, req, tuple_awaitable);
  if (wec) co_return std::unexpected("challenge GET: " + wec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  tcp.expires_at(deadline);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
  if (rec) co_return std::unexpected("challenge GET: " + rec.message());
  const auto& res = parser.get();
  unsigned code = res.result_int();
  if (code < 200 || code > 299) {
    co_return std::unexpected(fmt::format("challenge GET status: {} {}", code,
                                          std::string(http::obsolete_reason(res.result()))));
  }
  auto reply = read_challenge_response(res.body());
  if (!reply) co_return std::unexpected("challenge decode: " + reply.error().message());
  co_return std::move(reply->challenge);
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> fetch_challenge(std::string challenge_url,
                                                                         LinkSettings settings) {
  auto endpoint = parse_http_url(challenge_url);
  if (!endpoint) co_return std::unexpected("http client: unusable challenge URL " + challenge_url);
  const Deadline deadline = std::chrono::steady_clock::now() + settings.challenge_timeout;
  auto ex = co_await asio::this_coro::executor;

  std::shared_ptr<asio::ssl::context> tls;
  if (endpoint->tls) {
    auto ctx = make_tls_context(settings);
    if (!ctx) co_return std::unexpected("http client: " + ctx.error());
    tls = std::move(*ctx);
  }

  auto results = co_await resolve(*endpoint, deadline);
  if (!results) co_return std::unexpected("challenge GET: " + results.error());

  if (!endpoint->tls) {
    beast::tcp_stream stream(ex);
    stream.expires_at(deadline);
    auto [cec, ep] = co_await net::connect_close_on_exec(stream, *results);
    if (cec) co_return std::unexpected("challenge GET: " + cec.message());
    auto r = co_await exchange(stream, stream, *endpoint, deadline, settings.max_challenge_body);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return r;
  }

  beast::ssl_stream<beast::tcp_stream> stream(ex, *tls);
  if (auto prepared = prepare_tls_stream(stream, endpoint->host); !prepared) {
    co_return std::unexpected("http client: " + prepared.error());
  }
  auto& tcp_layer = beast::get_lowest_layer(stream);
  tcp_layer.expires_at(deadline);
  auto [cec, ep] = co_await net::connect_close_on_exec(tcp_layer, *results);
  if (cec) co_return std::unexpected("challenge GET: " + cec.message());
  tcp_layer.expires_at(deadline);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
  if (hec) co_return std::unexpected("challenge GET: " + hec.message());
  co_return co_await exchange(stream, tcp_layer, *endpoint, deadline, settings.max_challenge_body);
}

}  // namespace relay
