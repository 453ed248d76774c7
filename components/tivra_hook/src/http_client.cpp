#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <charconv>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_hook/card_client.hpp"
#include "tivra_peer_owner/peer_owner.hpp"

namespace tivra_ride1_hook {

namespace {

using tivra_base::Json;

constexpr std::size_t kMaxResponse = 8 * 1024 * 1024;

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

std::string err_text() { return tivra_base::errno_text(errno); }

// A request that brought no usable reply, and whether an owner's server was
// there to ask at all.
struct RequestFailure {
  std::string text;
  // Nothing of the owner's listens on the port (no server, or another
  // account's): nothing was asked. Otherwise the server was reached and its
  // answer could not be had (none in time, busy, a store error, a reply
  // that does not read).
  bool no_server = false;
};

std::unexpected<RequestFailure> reached_but(std::string text) { return std::unexpected(RequestFailure{std::move(text)}); }

std::expected<Json, RequestFailure> exchange_json(const std::string& path, const Json& body);

}  // namespace

std::uint16_t ask_port() {
  auto value = tivra_base::env_get("TIVRA_KELN_ASK_PORT");
  if (!value) return kDefaultAskPort;
  std::string_view text = tivra_base::utf8::trim(*value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return kDefaultAskPort;
  return port;
}

std::expected<Json, std::string> parse_http_response(const std::string& path, std::string_view raw) {
  const std::string text = tivra_base::utf8::lossy_decode(raw);
  auto split = text.find("\r\n\r\n");
  if (split == std::string::npos) return std::unexpected(std::string("malformed HTTP response (no header terminator)"));
  const std::string head = text.substr(0, split);
  const std::string body(tivra_base::utf8::trim(std::string_view(text).substr(split + 4)));
  std::string status_line = head.substr(0, head.find('\n'));
  if (status_line.ends_with("\r")) status_line.pop_back();
  // The second white-space-separated word is the status.
  std::string_view rest = status_line;
  auto skip_ws = [&] { while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1); };
  auto take_word = [&] {
    skip_ws();
    std::size_t n = 0;
    while (n < rest.size() && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
    auto word = rest.substr(0, n);
    rest.remove_prefix(n);
    return word;
  };
  take_word();
  std::string_view word = take_word();
  std::uint16_t status = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), status);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size())
    return std::unexpected("could not parse status from \"" + status_line + "\"");
  if (status != 200) return std::unexpected(path + " returned " + std::to_string(status) + ": " + body);
  auto parsed = tivra_base::parse_json(body);
  if (!parsed) return std::unexpected("parse JSON body: " + parsed.error().text + " (body=" + body + ")");
  return std::move(*parsed);
}

std::expected<Json, std::string> post_json(const std::string& path, const Json& body) {
  auto reply = exchange_json(path, body);
  if (!reply) return std::unexpected(std::move(reply.error().text));
  return std::move(*reply);
}

namespace {

std::expected<Json, RequestFailure> exchange_json(const std::string& path, const Json& body) {
  const std::uint16_t port = ask_port();
  const std::string payload = tivra_base::dump_compact(body);
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(payload.size()) + "\r\nConnection: close\r\n\r\n" + payload;

  Socket sock;
  sock.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock.fd < 0 || ::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(RequestFailure{"connect 127.0.0.1:" + std::to_string(port) + ": " + err_text(), true});
  // Only the owner's own card server hears a request (a card carries the
  // command, a claim the gate key) or is believed: a server of another
  // account on the port counts as no server at all.
  if (auto owner = tivra_peer_owner::check_peer_is_owner(sock.fd); !owner)
    return std::unexpected(RequestFailure{"connect 127.0.0.1:" + std::to_string(port) +
                                              ": not this user's card server (" + owner.error().text + ")",
                                          true});

  timeval tv{5, 0};
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return reached_but("set timeout: " + err_text());

  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return reached_but("write request: " + (n < 0 ? err_text() : std::string("connection closed")));
    sent += static_cast<std::size_t>(n);
  }

  std::string raw;
  char buf[16 * 1024];
  while (true) {
    ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return reached_but("read response: " + err_text());
    if (n == 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
    if (raw.size() > kMaxResponse) return reached_but("read response: reply too large");
  }
  auto parsed = parse_http_response(path, raw);
  if (!parsed) return reached_but(std::move(parsed.error()));
  return std::move(*parsed);
}

}  // namespace

Json claim_body(const std::string& gate_key, const CallPlace& place, bool window_untold) {
  Json body = Json::object();
  body["gate_key"] = gate_key;
  body["window"] = window_json(window_untold ? WindowIdentity{} : place.window);
  body["work_folder"] = place.work_folder;
  if (window_untold) body["window_untold"] = true;
  return body;
}

namespace {

std::expected<PriorAnswer, std::string> ask_prior_answer(const Json& body) {
  auto reply = exchange_json("/ask/claim-approval", body);
  PriorAnswer answer;
  if (!reply && reply.error().no_server) return std::unexpected(std::move(reply.error().text));
  if (!reply) {
    answer.kind = PriorAnswer::Kind::Untold;
    answer.untold_because = std::move(reply.error().text);
    return answer;
  }
  const std::string verdict = tivra_base::get_string(*reply, "verdict").value_or("");
  if (verdict == "approved") answer.kind = PriorAnswer::Kind::Approved;
  else if (verdict == "denied") answer.kind = PriorAnswer::Kind::Declined;
  else if (verdict == "pending") answer.kind = PriorAnswer::Kind::Pending;
  else if (verdict != "none") {
    answer.kind = PriorAnswer::Kind::Untold;
    answer.untold_because = "unexpected claim verdict \"" + verdict + "\"";
    return answer;
  }
  answer.ask_id = tivra_base::get_string(*reply, "ask_id").value_or("");
  answer.headline = std::string(tivra_base::utf8::trim(tivra_base::get_string(*reply, "headline").value_or("")));
  answer.declined_earlier = answer.kind == PriorAnswer::Kind::Nothing &&
                            tivra_base::get_bool(*reply, "declined_earlier") == std::optional<bool>(true);
  return answer;
}

}  // namespace

std::expected<PriorAnswer, std::string> claim_prior_approval(const std::string& gate_key, const CallPlace& place) {
  return ask_prior_answer(claim_body(gate_key, place));
}

std::expected<PriorAnswer, std::string> prior_answer_for_untold_tab(const std::string& gate_key,
                                                                    const std::string& work_folder) {
  auto answer = ask_prior_answer(claim_body(gate_key, CallPlace{{}, work_folder}, true));
  // Whatever a server says, an approval is never taken for an unknown tab.
  if (answer && answer->kind == PriorAnswer::Kind::Approved) {
    answer->kind = PriorAnswer::Kind::Untold;
    answer->untold_because = "the card server took an approval for a call whose tab is unknown";
  }
  return answer;
}

}  // namespace tivra_ride1_hook
