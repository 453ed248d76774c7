#include "connectors/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <map>
#include <utility>
#include <vector>

#include "tivra_base/files.hpp"
#include "tivra_peer_owner/peer_owner.hpp"
#include "tivra_base/utf8.hpp"

namespace connectors::loopback {
namespace {

constexpr std::size_t kHeadCap = 8192;
constexpr std::size_t kPiece = 1024;

// Waits for `fd` to become readable; false on time-out; errno kept on error.
int wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; the result stands
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

const std::string_view kSuccessPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Tivra</title></head><body "
    "style=\"font-family:-apple-system,system-ui,sans-serif;text-align:center;padding-top:4rem\"><h2>Connected "
    "\u2713</h2><p>You can close this tab and return to Tivra.</p></body></html>";
const std::string_view kFailurePage =
    "<!doctype html><html><head><meta charset=utf-8><title>Tivra</title></head><body "
    "style=\"font-family:-apple-system,system-ui,sans-serif;text-align:center;padding-top:4rem\"><h2>Sign-in didn't "
    "complete</h2><p>You can close this tab and try again in Tivra.</p></body></html>";

std::string LoopbackError::message() const {
  switch (kind) {
    case Kind::Bind: return "bind loopback: " + text;
    case Kind::Timeout: return "timed out waiting for the browser redirect";
    case Kind::Accept: return "loopback accept: " + text;
    case Kind::NoCode: return "redirect carried no authorization code";
    case Kind::Provider: return "oauth provider returned error: " + text;
  }
  return text;
}

std::expected<Loopback, LoopbackError> Loopback::bind(const std::string& host, unsigned short port, std::string path) {
  auto fail = [](int err) { return std::unexpected(LoopbackError{LoopbackError::Kind::Bind, tivra_base::errno_text(err)}); };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return fail(EINVAL);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  return Loopback(fd, ntohs(addr.sin_port), std::move(path));
}

Loopback::Loopback(Loopback&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), path_(std::move(other.path_)) {}

Loopback::~Loopback() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Loopback::redirect_uri() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }

std::expected<Parsed, LoopbackError> Loopback::wait(std::chrono::milliseconds timeout) && {
  Fd listener{std::exchange(fd_, -1)};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Fd conn{-1};
  // The redirect comes from the user's own browser. Loopback is open to
  // every account on the computer, so a connection of another account is
  // closed unread and the wait goes on: it can neither end the sign-in nor
  // hand it a code.
  while (conn.fd < 0) {
    const int ready = wait_readable(listener.fd, deadline);
    if (ready == 0) return std::unexpected(LoopbackError{LoopbackError::Kind::Timeout, {}});
    if (ready < 0) return std::unexpected(LoopbackError{LoopbackError::Kind::Accept, tivra_base::errno_text(errno)});
    Fd next{::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
    if (next.fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return std::unexpected(LoopbackError{LoopbackError::Kind::Accept, tivra_base::errno_text(errno)});
    }
    if (tivra_peer_owner::check_peer_is_owner(next.fd)) std::swap(conn.fd, next.fd);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto head = read_request_line(conn.fd, std::max(left, std::chrono::milliseconds(0)));
  if (!head) return std::unexpected(LoopbackError{LoopbackError::Kind::Accept, head.error()});
  if (!*head) return std::unexpected(LoopbackError{LoopbackError::Kind::Timeout, {}});
  const auto parsed = parse_query(**head, path_);
  const std::string_view page = parsed && parsed->code ? kSuccessPage : kFailurePage;
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  response += page;
  write_all(conn.fd, response);
  ::shutdown(conn.fd, SHUT_WR);
  if (!parsed) return std::unexpected(LoopbackError{LoopbackError::Kind::NoCode, {}});
  if (parsed->error) return std::unexpected(LoopbackError{LoopbackError::Kind::Provider, *parsed->error});
  if (!parsed->code) return std::unexpected(LoopbackError{LoopbackError::Kind::NoCode, {}});
  return *parsed;
}

std::expected<std::optional<std::string>, std::string> read_request_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string bytes;
  char buf[kPiece];
  while (bytes.find('\n') == std::string::npos && bytes.size() < kHeadCap) {
    const int ready = wait_readable(fd, deadline);
    if (ready == 0) return std::optional<std::string>{};
    if (ready < 0) return std::unexpected(tivra_base::errno_text(errno));
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(tivra_base::errno_text(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(tivra_base::utf8::lossy_decode(bytes));
}

std::optional<Parsed> parse_query(std::string_view request, std::string_view expected_path) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  const std::string_view target = words[1];
  const auto q = target.find('?');
  if (target.substr(0, q) != expected_path) return std::nullopt;
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = piece.find('=');
    if (piece.empty() || eq == std::string_view::npos) continue;
    pairs[std::string(piece.substr(0, eq))] = percent_decode(piece.substr(eq + 1));
  }
  Parsed out;
  if (auto it = pairs.find("code"); it != pairs.end()) out.code = it->second;
  if (auto it = pairs.find("state"); it != pairs.end()) out.state = it->second;
  if (auto it = pairs.find("error"); it != pairs.end()) {
    out.error = it->second;
    if (auto d = pairs.find("error_description"); d != pairs.end() && !d->second.empty())
      *out.error += ": " + d->second;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) && hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return tivra_base::utf8::lossy_decode(out);
}

}  // namespace connectors::loopback
