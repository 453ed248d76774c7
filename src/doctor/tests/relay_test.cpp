#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "doctor/relay_failure.hpp"
#include "doctor/relay_probe.hpp"
#include "doctor/tests/tls_server.hpp"
#include "fake_http/server.hpp"

namespace doctor {
namespace {

using Kind = RelayFailureKind;

// A detail text is `kind`'s text for `host` around any context text.
::testing::AssertionResult is_kind_text(std::string_view detail, RelayFailureKind kind, std::string_view host,
                                        std::string_view context = {}) {
  const std::string shape = kind.detail(host, "\x01");
  const auto cut = shape.find('\x01');
  const std::string before = shape.substr(0, cut), after = shape.substr(cut + 1);
  if (detail.starts_with(before) && detail.ends_with(after) && detail.size() >= before.size() + after.size() &&
      (context.empty() || detail.substr(before.size(), detail.size() - before.size() - after.size()) == context))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << detail << "\" is not the text of kind " << kind.kind;
}

unsigned short closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();  // closed again when `a` goes
}

std::string ws_accept(const std::string& key) {
  const std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

TEST(RelayDiagnosis, EachFailureGetsItsDiagnosis) {
  fake_http::Server refusing;  // healthy, but the relay turns the upgrade down
  refusing.script("GET", "/health", {fake_http::Response{200, "ok"}});
  refusing.script("GET", "/ws", {fake_http::Response{403, "no"}});
  fake_http::Server down;
  down.script("GET", "/health", {fake_http::Response{503, "down"}});
  doctor_test::SelfSignedTlsServer tls;
  const std::string refused_port = "http://127.0.0.1:" + std::to_string(closed_port()) + "/health";

  struct Case {
    std::string url;
    RelayFailureKind kind;
    std::string host;
  } cases[] = {
      {refusing.base_url() + "/health", {Kind::AuthRejected}, "127.0.0.1"},
      {down.base_url() + "/health", Kind::http_status(503), "127.0.0.1"},
      {refused_port, {Kind::TcpConnect}, "127.0.0.1"},
      {"https://127.0.0.1:" + std::to_string(tls.port()) + "/health", {Kind::TlsInterception}, "127.0.0.1"},
      {"https://x.invalid/health", {Kind::Dns}, "x.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto d = diagnose_relay(c.url);
    EXPECT_FALSE(d.ok);
    if (c.kind.kind == Kind::AuthRejected) {
      const std::string head = c.url + " HTTP 200 OK (";
      ASSERT_TRUE(d.detail.starts_with(head)) << d.detail;
      auto bar = d.detail.find(" ms) | ");
      ASSERT_NE(bar, std::string::npos);
      EXPECT_EQ(d.detail.substr(bar + 7),
                "relay: reached 127.0.0.1 but the relay refused the connection during authentication (on WebSocket "
                "upgrade). This is usually transient; if it persists, re-pair from your phone.");
    } else {
      EXPECT_TRUE(is_kind_text(d.detail, c.kind, c.host));
    }
  }
  // The upgrade went to the health URL's own host and port, path /ws.
  auto seen = refusing.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/ws");
  EXPECT_EQ(seen[1].headers["host"], "127.0.0.1:" + std::to_string(refusing.port()));

  // The exact texts of two diagnoses, context and all.
  auto d = diagnose_relay(down.base_url() + "/health");
  EXPECT_TRUE(d.detail.starts_with("relay: 127.0.0.1 answered HTTP 503 instead of a healthy response (after "));
  EXPECT_TRUE(d.detail.ends_with(
      " ms). A captive portal or proxy login page may be intercepting the request. Open a browser and sign in to "
      "the network first."));
  d = diagnose_relay(refused_port);
  EXPECT_EQ(d.detail, "relay: could not open a TCP connection to 127.0.0.1:443 (error sending request for url (" +
                          refused_port +
                          "): connection refused or unreachable (tcp connect error)). A firewall may be blocking "
                          "outbound HTTPS, or the relay is unreachable from this network.");
}

TEST(RelayDiagnosis, UpgradeThatNeverAnswersIsBlockedAfterTheLimit) {
  fake_http::Server stalls;
  stalls.script("GET", "/health", {fake_http::Response{200, "ok"}});
  fake_http::Response never{101, ""};
  never.delay = std::chrono::minutes(5);  // ends when the server stops
  stalls.script("GET", "/ws", {never});
  auto d = diagnose_relay(stalls.base_url() + "/health");
  EXPECT_FALSE(d.ok);
  auto bar = d.detail.find(" | ");
  ASSERT_NE(bar, std::string::npos);
  EXPECT_TRUE(is_kind_text(d.detail.substr(bar + 3), {Kind::WsUpgradeBlocked}, "127.0.0.1", "on WebSocket upgrade"));
}

TEST(RelayDiagnosis, HealthyRelayAndUrlsThatNeedNoNetwork) {
  fake_http::Server relay;
  relay.script("GET", "/health", {fake_http::Response{200, "ok"}});
  relay.set_handler([](const fake_http::Request& r) {
    fake_http::Response up{101, ""};
    up.content_type = "";
    auto key = r.headers.find("sec-websocket-key");
    up.headers = {{"Upgrade", "websocket"},
                  {"Connection", "Upgrade"},
                  {"Sec-WebSocket-Accept", key == r.headers.end() ? "" : ws_accept(key->second)}};
    return up;
  });
  auto d = diagnose_relay(relay.base_url() + "/health?probe=1");
  EXPECT_TRUE(d.ok) << d.detail;
  EXPECT_TRUE(d.detail.starts_with(relay.base_url() + "/health?probe=1 HTTP 200 OK (")) << d.detail;
  EXPECT_TRUE(d.detail.ends_with(" ms) | WebSocket upgrade ok")) << d.detail;

  d = diagnose_relay("not a url");
  EXPECT_FALSE(d.ok);
  EXPECT_TRUE(d.detail.starts_with("relay: bad health URL not a url: ")) << d.detail;
  EXPECT_GT(d.detail.size(), std::string("relay: bad health URL not a url: ").size());
  EXPECT_EQ(diagnose_relay("file:///tmp/health").detail, "relay: health URL file:///tmp/health has no host");
}

TEST(RelayDiagnosis, WebSocketProbeOutcomes) {
  fake_http::Server relay;
  relay.script("GET", "/401", {fake_http::Response{401, ""}});
  relay.script("GET", "/407", {fake_http::Response{407, ""}});
  relay.script("GET", "/500", {fake_http::Response{500, ""}});
  doctor_test::SelfSignedTlsServer tls;
  const std::string ws = "ws://127.0.0.1:" + std::to_string(relay.port());
  const std::pair<std::string, RelayFailureKind> cases[] = {
      {ws + "/401", {Kind::AuthRejected}},
      {ws + "/407", {Kind::ProxyAuth}},
      {ws + "/500", Kind::http_status(500)},
      {"wss://127.0.0.1:" + std::to_string(tls.port()) + "/ws", {Kind::TlsInterception}},
      {"ws://127.0.0.1:" + std::to_string(closed_port()) + "/ws", {Kind::TcpConnect}},
      {"ws://", {Kind::WsUpgradeBlocked}},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(probe_ws(url), want) << url;
}

TEST(RelayDiagnosis, WebSocketUrlFromHealthUrl) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://127.0.0.1:8080/health", "ws://127.0.0.1:8080/ws"},
      {"https://relay.example.com/health?x=1#f", "wss://relay.example.com/ws"},
      {"https://relay.example.com:443/health", "wss://relay.example.com/ws"},
      {"http://relay.example.com:80/x", "ws://relay.example.com/ws"},
      {"https://relay.example.com:8443/health", "wss://relay.example.com:8443/ws"},
      {"http://[::1]:9000/health", "ws://[::1]:9000/ws"},
      {"ftp://relay.example.com/health", std::nullopt},
      {"https:///health", std::nullopt},
      {"relay.example.com/health", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ws_url_from_health(in), want) << in;
}

TEST(RelayDiagnosis, HttpClientErrorsClassifiedByCode) {
  auto error = [](CURLcode code, long proxy_status = 0) {
    net::TransportError e;
    e.curl_code = code;
    e.proxy_status = proxy_status;
    e.text = "certificate dns timeout";  // wording must not matter
    return e;
  };
  const std::pair<net::TransportError, Kind::Kind> cases[] = {
      {error(CURLE_COULDNT_RESOLVE_HOST), Kind::Dns},
      {error(CURLE_COULDNT_RESOLVE_PROXY, 407), Kind::Dns},  // the name fails first
      {error(CURLE_RECV_ERROR, 407), Kind::ProxyAuth},
      {error(CURLE_COULDNT_CONNECT, 407), Kind::ProxyAuth},
      {error(CURLE_PEER_FAILED_VERIFICATION), Kind::TlsInterception},
      {error(CURLE_SSL_ISSUER_ERROR), Kind::TlsInterception},
      {error(CURLE_COULDNT_CONNECT), Kind::TcpConnect},
      {error(CURLE_OPERATION_TIMEDOUT), Kind::TcpConnect},
      {error(CURLE_SSL_CONNECT_ERROR), Kind::TcpConnect},
      {error(CURLE_RECV_ERROR), Kind::TcpConnect},
      {error(CURLE_GOT_NOTHING), Kind::Unreachable},
      {error(CURLE_UNSUPPORTED_PROTOCOL), Kind::Unreachable},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(classify_http_error(e).kind, want) << e.curl_code;
}

TEST(RelayDiagnosis, DnsAdviceNamesTheRelayDomainAndTcpAlwaysPort443) {
  EXPECT_EQ(Kind{Kind::Dns}.detail("relay.example.com", "boom"),
            "relay: DNS lookup for relay.example.com failed (boom). A DNS filter, VPN, captive portal, or iCloud Private "
            "Relay may be blocking *.tivra.dev. Check your network or DNS settings.");
  EXPECT_TRUE(Kind{Kind::TcpConnect}.detail("h", "e").starts_with("relay: could not open a TCP connection to h:443 (e)."));
}

}  // namespace
}  // namespace doctor
