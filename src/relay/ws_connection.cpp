#include "relay/ws_connection.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "relay/tls.hpp"
#include "net/awaitable.hpp"
#include "net/close_on_exec_sockets.hpp"

namespace relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

using net::tuple_awaitable;

template <class Ws>
class WsConnectionImpl final : public WsConnection,
                               public std::enable_shared_from_this<WsConnectionImpl<Ws>> {
 public:
  template <class... Args>
  WsConnectionImpl(std::shared_ptr<asio::ssl::context> tls, LinkSettings settings, Args&&... args)
      : tls_(std::move(tls)), settings_(std::move(settings)), ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }

  void start_read(std::function<void(ReadResult)> done) override {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self, done = std::move(done)](error_code ec, std::size_t) {
      ReadResult r;
      r.ec = ec;
      if (!ec) {
        r.text = self->ws_.got_text();
        r.data = beast::buffers_to_string(self->buffer_.data());
      }
      self->buffer_.consume(self->buffer_.size());
      done(std::move(r));
    });
  }

  asio::awaitable<error_code> write_text(std::string text) override {
    auto guard = arm_write_guard(co_await asio::this_coro::executor);
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), tuple_awaitable);
    guard->cancel();
    co_return ec;
  }

  asio::awaitable<error_code> ping() override {
    auto guard = arm_write_guard(co_await asio::this_coro::executor);
    auto [ec] = co_await ws_.async_ping({}, tuple_awaitable);
    guard->cancel();
    co_return ec;
  }

  void on_control(std::function<void(ControlKind)> observer) override {
    observer_ = std::move(observer);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (!observer_) return;
      switch (kind) {
        case websocket::frame_type::ping: observer_(ControlKind::Ping); break;
        case websocket::frame_type::pong: observer_(ControlKind::Pong); break;
        case websocket::frame_type::close: observer_(ControlKind::Close); break;
      }
    });
  }

  void close() override {
    beast::get_lowest_layer(ws_).close();
  }

 private:
  // A timer that closes the socket if a write has not finished in time.
  std::shared_ptr<asio::steady_timer> arm_write_guard(const asio::any_io_executor& ex) {
    auto timer = std::make_shared<asio::steady_timer>(ex, settings_.write_timeout);
    std::weak_ptr<WsConnectionImpl> weak = this->shared_from_this();
    timer->async_wait([weak, timer](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
    return timer;
  }

  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
  LinkSettings settings_;
  Ws ws_;
  beast::flat_buffer buffer_;
  std::function<void(ControlKind)> observer_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
void tune(Ws& ws, const LinkSettings& settings) {
  ws.read_message_max(settings.max_message_bytes);
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                websocket::stream_base::none(), false});
}

}  // namespace

bool is_orderly_close(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof;
}

asio::awaitable<std::expected<std::shared_ptr<WsConnection>, std::string>> open_websocket(
    Endpoint endpoint, LinkSettings settings) {
  auto ex = co_await asio::this_coro::executor;

  tcp::resolver resolver(ex);
  asio::steady_timer resolve_timer(ex, settings.connect_timeout);
  auto resolved = co_await (resolver.async_resolve(endpoint.host, endpoint.port, tuple_awaitable) ||
                            resolve_timer.async_wait(tuple_awaitable));
  if (resolved.index() == 1) co_return std::unexpected(std::string("name resolution timed out"));
  auto [rec, results] = std::get<0>(std::move(resolved));
  if (rec) co_return std::unexpected(rec.message());

  auto finish = [&](auto& ws) -> asio::awaitable<std::expected<void, std::string>> {
    auto& tcp_layer = beast::get_lowest_layer(ws);
    tcp_layer.expires_after(settings.handshake_timeout);
    auto [hec] = co_await ws.async_handshake(endpoint.host_header, endpoint.target, tuple_awaitable);
    if (hec) co_return std::unexpected(hec.message());
    tcp_layer.expires_never();
    tune(ws, settings);
    co_return std::expected<void, std::string>{};
  };

  if (!endpoint.tls) {
    auto conn = std::make_shared<WsConnectionImpl<PlainWs>>(nullptr, settings, ex);
    auto& tcp_layer = beast::get_lowest_layer(conn->ws());
    tcp_layer.expires_after(settings.connect_timeout);
    auto [cec, ep] = co_await net::connect_close_on_exec(tcp_layer, results);
    if (cec) co_return std::unexpected(cec.message());
    auto done = co_await finish(conn->ws());
    if (!done) co_return std::unexpected(done.error());
    co_return conn;
  }

  auto tls = make_tls_context(settings);
  if (!tls) co_return std::unexpected(tls.error());
  auto conn = std::make_shared<WsConnectionImpl<TlsWs>>(*tls, settings, ex, **tls);
  auto& tls_layer = conn->ws().next_layer();
  if (auto prepared = prepare_tls_stream(tls_layer, endpoint.host); !prepared) {
    co_return std::unexpected(prepared.error());
  }
  auto& tcp_layer = beast::get_lowest_layer(conn->ws());
  tcp_layer.expires_after(settings.connect_timeout);
  auto [cec, ep] = co_await net::connect_close_on_exec(tcp_layer, results);
  if (cec) co_return std::unexpected(cec.message());
  tcp_layer.expires_after(settings.handshake_timeout);
  auto [tec] = co_await tls_layer.async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
  if (tec) co_return std::unexpected(tec.message());
  auto done = co_await finish(conn->ws());
  if (!done) co_return std::unexpected(done.error());
  co_return conn;
}

}  // namespace relay
