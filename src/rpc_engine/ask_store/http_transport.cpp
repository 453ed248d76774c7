#include "rpc_engine/ask_store/http_transport.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <mutex>
#include <vector>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "rpc_engine/ask_store/http_parse.hpp"
#include "rpc_engine/ask_store/request_guard.hpp"
#include "rpc_engine/ask_store/server.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_peer_owner/peer_owner.hpp"
#include "net/awaitable.hpp"
#include "net/close_on_exec_sockets.hpp"

namespace rpc_engine::ask_store::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kChunk = 8'192;
constexpr std::size_t kLingerDiscardCap = 32u * 1024 * 1024;
using net::tuple_awaitable;

// One open connection. `reading` is true until its request is complete;
// it is changed and read only on the connection's strand.
struct Connection {
  explicit Connection(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
  bool reading = true;
};

// The open connections, oldest first, bounded by the cap. A connection
// still sending its request holds nothing yet, so at the cap the oldest
// one of those makes room for the newcomer: a crowd of idle or trickling
// sockets cannot lock out the hook.
class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  // False when the cap is reached and every open connection is being
  // answered.
  bool admit(const std::shared_ptr<Connection>& conn) {
    std::vector<std::shared_ptr<Connection>> victims;
    {
      std::lock_guard lock(mutex_);
      // Candidates are judged on the table's own view; the strand decides
      // (below) whether the victim is still reading when it is closed.
      while (open_.size() >= cap_ && !open_.empty()) {
        auto it = std::find_if(open_.begin(), open_.end(), [](const Entry& e) { return !e.answering; });
        if (it == open_.end()) return false;
        victims.push_back(it->conn);
        open_.erase(it);
      }
      open_.push_back(Entry{conn, false});
    }
    for (auto& victim : victims) {
      tivra_base::logf("[card-server] connection cap ({}) reached: closing the oldest connection still sending its "
                       "request",
                       cap_);
      auto executor = victim->sock.get_executor();
      asio::post(executor, [victim = std::move(victim)] {
        if (!victim->reading) return;
        boost::system::error_code ignored;
        victim->sock.close(ignored);
      });
    }
    return true;
  }
  void answering(const Connection* conn) {
    std::lock_guard lock(mutex_);
    for (auto& e : open_)
      if (e.conn.get() == conn) e.answering = true;
  }
  void remove(const Connection* conn) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [conn](const Entry& e) { return e.conn.get() == conn; });
  }

 private:
  struct Entry {
    std::shared_ptr<Connection> conn;
    bool answering;
  };
  std::mutex mutex_;
  std::list<Entry> open_;
  std::size_t cap_;
};

// Leaves the table when the connection's coroutine ends.
struct ConnectionSlot {
  std::shared_ptr<ConnectionTable> table;
  const Connection* conn;
  ConnectionSlot(std::shared_ptr<ConnectionTable> t, const Connection* c) : table(std::move(t)), conn(c) {}
  ConnectionSlot(ConnectionSlot&& o) noexcept : table(std::move(o.table)), conn(o.conn) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ~ConnectionSlot() {
    if (table) table->remove(conn);
  }
};

// One read bounded by the idle time-out. nullopt: time-out or error;
// 0: end of stream.
asio::awaitable<std::optional<std::size_t>> read_some(tcp::socket& sock, asio::steady_timer& timer,
                                                      asio::mutable_buffer buf, std::chrono::milliseconds idle) {
  timer.expires_after(idle);
  auto result = co_await (sock.async_read_some(buf, tuple_awaitable) || timer.async_wait(tuple_awaitable));
  if (result.index() == 1) co_return std::nullopt;  // the timer won: idle too long
  auto [ec, n] = std::get<0>(result);
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::nullopt;
  co_return n;
}

asio::awaitable<bool> write_all(tcp::socket& sock, asio::steady_timer& timer, std::string_view bytes,
                                std::chrono::milliseconds idle) {
  timer.expires_after(idle);
  auto result =
      co_await (asio::async_write(sock, asio::buffer(bytes.data(), bytes.size()), tuple_awaitable) ||
                timer.async_wait(tuple_awaitable));
  if (result.index() == 1) co_return false;
  auto [ec, n] = std::get<0>(result);
  co_return !ec && n == bytes.size();
}

// Half-closes and discards what the peer still sends for a little while,
// so a reply written before the request was fully read (a 413) is not
// wiped out by a reset on close.
asio::awaitable<void> linger_and_close(tcp::socket& sock, asio::steady_timer& timer,
                                       std::chrono::milliseconds linger) {
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  if (linger.count() > 0) {
    std::array<char, kChunk> sink;
    auto until = std::chrono::steady_clock::now() + linger;
    std::size_t discarded = 0;
    while (discarded < kLingerDiscardCap) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto n = co_await read_some(sock, timer, asio::buffer(sink), left);
      if (!n || *n == 0) break;
      discarded += *n;
    }
  }
  sock.close(ignored);
}

asio::awaitable<HttpReply> run_handler(RequestHandler handler, HttpRequest request) {
  co_return handler(request);
}

tivra_base::Json error_body(std::string_view text) {
  tivra_base::Json body = tivra_base::Json::object();
  body["ok"] = false;
  body["error"] = text;
  return body;
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// What the head says, read once when its end is found.
struct HeadFacts {
  std::string text;
  std::optional<std::size_t> declared;  // Content-Length
  std::size_t limit = 0;                // for the whole buffer while incomplete
};

HeadFacts read_head(std::string_view head_bytes, const TransportSettings& settings) {
  HeadFacts facts;
  facts.text = tivra_base::utf8::lossy_decode(head_bytes);
  facts.declared = content_length(facts.text);
  auto [method, target] = parse_request_line(facts.text);
  facts.limit = split_query(target).first == "/upload" ? settings.upload_limit : settings.request_limit;
  return facts;
}

asio::awaitable<void> handle_conn(std::shared_ptr<Connection> conn, TransportExecutors executors,
                                  RequestHandler handler, TransportSettings settings, ConnectionSlot slot) {
  tcp::socket& sock = conn->sock;
  asio::steady_timer timer(sock.get_executor());
  std::string buffer;
  buffer.reserve(kChunk);
  std::array<char, kChunk> chunk;
  std::optional<std::size_t> head_end;
  HeadFacts head;
  std::optional<HttpReply> early;  // a reply decided before routing (403, 413)
  auto deadline = std::chrono::steady_clock::now() + settings.head_deadline;

  for (;;) {
    // The idle time-out restarts with every read; the deadline does not,
    // so a byte now and then cannot hold the connection.
    const auto left = until(deadline);
    std::optional<std::size_t> n;
    if (left.count() > 0)
      n = co_await read_some(sock, timer, asio::buffer(chunk), std::min(settings.idle_timeout, left));
    if (!n) {  // read error, idle too long or past the deadline: no reply
      boost::system::error_code ignored;
      sock.close(ignored);
      co_return;
    }
    if (*n == 0) {
      if (head_end) break;  // body may be short: handle what arrived
      boost::system::error_code ignored;
      sock.close(ignored);
      co_return;
    }
    std::size_t old_size = buffer.size();
    buffer.append(chunk.data(), *n);

    if (!head_end) {
      // Searching only the new bytes (and the 3 before them) finds the same
      // first "\r\n\r\n" as a search from the start.
      std::size_t from = old_size >= 3 ? old_size - 3 : 0;
      auto pos = std::string_view(buffer).find("\r\n\r\n", from);
      if (pos != std::string_view::npos) {
        head_end = pos;
        head = read_head(std::string_view(buffer).substr(0, pos), settings);
        if (auto why = browser_request_refusal(head.text)) {
          tivra_base::logf("[card-server] refused request ({})", *why);
          early = HttpReply{403, error_body("forbidden")};
          break;
        }
        if (head.declared) {
          const std::size_t expected = std::min(*head.declared, head.limit);
          const auto body_time = std::chrono::milliseconds(
              expected * 1000 / std::max<std::size_t>(settings.body_min_bytes_per_second, 1));
          deadline = std::chrono::steady_clock::now() + settings.body_deadline_base + body_time;
        }
      }
    }
    if (head_end) {
      if (!head.declared) break;
      if (buffer.size() - (*head_end + 4) >= *head.declared) break;
    }
    if (buffer.size() > (head_end ? head.limit : settings.upload_limit)) {
      early = HttpReply{413, error_body("request too large")};
      break;
    }
  }

  conn->reading = false;
  slot.table->answering(conn.get());
  HttpReply reply;
  if (early) {
    reply = std::move(*early);
  } else {
    HttpRequest request;
    std::tie(request.method, request.target) = parse_request_line(head.text);
    request.content_type = header_value(head.text, "content-type").value_or("");
    request.body = buffer.substr(*head_end + 4);
    std::string().swap(buffer);
    try {
      reply = co_await asio::co_spawn(executors.routes, run_handler(handler, std::move(request)),
                                      asio::use_awaitable);
    } catch (const std::exception& e) {
      tivra_base::logf("[card-server] route failed: {}", e.what());
      reply = HttpReply{500, error_body("internal error")};
    } catch (...) {
      reply = HttpReply{500, error_body("internal error")};
    }
  }

  std::string response = render_response(reply.status, reply.body);
  if (!co_await write_all(sock, timer, response, settings.idle_timeout)) {
    boost::system::error_code ignored;
    sock.close(ignored);
    co_return;
  }
  co_await linger_and_close(sock, timer, settings.linger);
}

// What a failed accept says of the listener.
enum class AcceptFailure {
  Passing,           // one connection's trouble (aborted, a network error it carried): take the next
  ShortOfResources,  // no descriptor or memory for it now: take it once some are freed
  ListenerEnded,     // the listener itself was closed or cancelled, or cannot accept at all
};

AcceptFailure judge_accept_failure(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return AcceptFailure::ListenerEnded;
  switch (ec.value()) {
    // Linux hands a new connection's pending network errors to accept, and
    // asks TCP servers to take these as passing.
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
#ifdef ENONET
    case ENONET:
#endif
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
      return AcceptFailure::Passing;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::ShortOfResources;
    default:
      return AcceptFailure::ListenerEnded;
  }
}

// Connections of other accounts are closed unread. Each is noted in the
// log, but a stream of them is summed up once a minute rather than copied
// line by line into the owner's log.
class ForeignRefusals {
 public:
  void note(const std::string& why) {
    const auto now = std::chrono::steady_clock::now();
    ++unlogged_;
    if (logged_ && now - last_logged_ < std::chrono::minutes(1)) return;
    if (unlogged_ == 1)
      tivra_base::logf("[card-server] refused a connection that is not this user's ({})", why);
    else
      tivra_base::logf("[card-server] refused {} connections that are not this user's, the last one: {}", unlogged_,
                       why);
    logged_ = true;
    last_logged_ = now;
    unlogged_ = 0;
  }

 private:
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_logged_{};
  std::size_t unlogged_ = 0;
};

void refuse_over_cap(tcp::socket& sock) {
  static const std::string response = render_response(503, error_body("too many connections"));
  boost::system::error_code ignored;
  sock.non_blocking(true, ignored);
  sock.write_some(asio::buffer(response), ignored);
  sock.shutdown(tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
}

}  // namespace

boost::system::error_code bind_loopback(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  ec = net::open_close_on_exec(acceptor, endpoint.protocol());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

asio::awaitable<boost::system::error_code> accept_loop(tcp::acceptor& acceptor, TransportExecutors executors,
                                             RequestHandler handler, TransportSettings settings) {
  auto table = std::make_shared<ConnectionTable>(settings.max_connections);
  ForeignRefusals refusals;
  for (;;) {
    // Each connection on a strand of its own: its read and its timer never
    // complete at the same time on two runtime threads.
    asio::any_io_executor strand = asio::make_strand(executors.io);
    auto [ec, sock] = co_await net::accept_close_on_exec(acceptor, strand);
    if (ec) {
      // The card server is the approval path: only the listener's own end
      // stops it, never one connection's error or a passing shortage.
      const AcceptFailure failure = judge_accept_failure(ec);
      if (failure == AcceptFailure::Passing) continue;
      if (failure == AcceptFailure::ShortOfResources) {
        // The connection waits in the queue, so the listener stays ready:
        // a timer, not a spin and not a blocked I/O thread, until the next
        // try.
        tivra_base::logf("[card-server] accept failed ({}); trying again shortly", ec.message());
        asio::steady_timer pause(acceptor.get_executor());
        pause.expires_after(settings.accept_pause);
        (void)co_await pause.async_wait(net::tuple_awaitable);
        continue;
      }
      boost::system::error_code ignored;
      acceptor.close(ignored);
      co_return ec;
    }
    // Only the owner's own processes are served: loopback is open to every
    // account on the computer, and a request here reads cards, answers
    // them and sets the modes. Decided before a byte is read, and before
    // the connection takes a place an owner's connection could need.
    if (auto owner = tivra_peer_owner::check_peer_is_owner(sock.native_handle()); !owner) {
      refusals.note(owner.error().text);
      boost::system::error_code ignored;
      sock.close(ignored);
      continue;
    }
    auto conn = std::make_shared<Connection>(std::move(sock));
    if (!table->admit(conn)) {
      refuse_over_cap(conn->sock);
      continue;
    }
    auto ex = conn->sock.get_executor();
    ConnectionSlot slot(table, conn.get());
    asio::co_spawn(ex, handle_conn(std::move(conn), executors, handler, settings, std::move(slot)),
                   asio::detached);
  }
}

asio::awaitable<boost::system::error_code> serve_http(TransportExecutors executors, std::uint16_t port,
                                            RequestHandler handler, TransportSettings settings,
                                            std::function<void(std::uint16_t)> on_bound) {
  tcp::acceptor acceptor(executors.io);
  if (auto ec = bind_loopback(acceptor, port)) co_return ec;
  if (on_bound) {
    boost::system::error_code ec;
    auto local = acceptor.local_endpoint(ec);
    on_bound(ec ? port : local.port());
  }
  co_return co_await accept_loop(acceptor, std::move(executors), std::move(handler), settings);
}

}  // namespace rpc_engine::ask_store::server
