#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fake_http/server.hpp"

namespace net {
namespace {

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  fake_http::Server server;
  server.script("POST", "/v1/thing", {fake_http::Response{201, R"({"ok":true})", "application/json", {{"X-Trace", "abc"}}}});
  HttpRequest req;
  req.method = "POST";
  req.url = server.base_url() + "/v1/thing?key=secret-in-query";
  req.headers = {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}};
  req.body = R"({"a":1})";
  auto res = perform(req);
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->header("x-trace"), "abc");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

// A request marked no_proxy goes straight to its host even when the
// environment names a proxy; an ordinary one goes through that proxy.
TEST(HttpClient, NoProxyIgnoresTheEnvironmentsProxy) {
  fake_http::Server target, proxy;
  target.script("GET", "/limits", {fake_http::Response{200, "direct"}});
  proxy.set_handler([](const fake_http::Request&) { return fake_http::Response{200, "via proxy"}; });
  const char* saved = std::getenv("http_proxy");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  HttpRequest req;
  req.url = target.base_url() + "/limits";
  auto proxied = perform(req);
  req.no_proxy = true;
  auto direct = perform(req);
  old ? (void)::setenv("http_proxy", old->c_str(), 1) : (void)::unsetenv("http_proxy");
  ASSERT_TRUE(proxied && direct);
  EXPECT_EQ(proxied->body, "via proxy");
  EXPECT_EQ(direct->body, "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// A line break would end the header line and start one of the sender's
// choosing; a NUL would cut the value short. Such a request never leaves,
// and its error names the header, never the value.
TEST(HttpClient, HeadersWithLineBreaksOrNulAreRefusedBeforeSending) {
  fake_http::Server server;
  server.set_handler([](const fake_http::Request&) { return fake_http::Response{200, "sent"}; });
  using namespace std::string_literals;
  struct Case {
    std::string name, value;
  };
  const std::vector<Case> refused = {{"Authorization", "Bearer tok\r\nX-Injected: 1"},
                                     {"Authorization", "Bearer tok\nX-Injected: 1"},
                                     {"Authorization", "Bearer tok\rX"},
                                     {"xi-api-key", "key\0tail"s},
                                     {"X-Bad\r\nName", "v"},
                                     {"X-Colon:", "v"},
                                     {"", "v"}};
  for (const auto& c : refused) {
    HttpRequest req;
    req.url = server.base_url() + "/check?key=q";
    req.headers = {{"Accept", "application/json"}, {c.name, c.value}};
    auto res = perform(req);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().kind, TransportKind::BadHeader) << c.name;
    EXPECT_TRUE(res.error().text.starts_with(
        "error sending request for url (" + server.base_url() +
        "/check): builder error: invalid header (a line break or NUL character, or a bad name)"))
        << res.error().text;
    EXPECT_EQ(res.error().text.find("tok"), std::string::npos) << res.error().text;
    EXPECT_EQ(res.error().text.find("key\0"s), std::string::npos);
  }
  HttpRequest agent;
  agent.url = server.base_url() + "/check";
  agent.user_agent = "tivra\r\nX-Injected: 1";
  EXPECT_EQ(perform(agent).error().kind, TransportKind::BadHeader);
  EXPECT_TRUE(server.requests().empty());

  // Tabs and other text pass, and the ends are the caller's to trim.
  HttpRequest fine;
  fine.url = server.base_url() + "/check";
  fine.headers = {{"X-Tabbed", "a\tb"}};
  ASSERT_TRUE(perform(fine));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(fits_in_header("ghp_abc DEF"));
  for (std::string bad : {"a\rb"s, "a\nb"s, "a\0b"s, "\n"s}) EXPECT_FALSE(fits_in_header(bad));
}

TEST(HttpClient, CapsTheBodyAndReportsIt) {
  fake_http::Server server;
  server.script("GET", "/big", {fake_http::Response{200, std::string(10000, 'x')}});
  HttpRequest req;
  req.url = server.base_url() + "/big";
  req.body_cap = 100;
  auto res = perform(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body.size(), 100u);
  EXPECT_TRUE(res->body_truncated);
}

TEST(HttpClient, TransportFailuresAreClassifiedAndNeverShowTheQuery) {
  HttpRequest refused;
  // Port 1 on loopback: nothing listens there.
  refused.url = "http://127.0.0.1:1/x?token=do-not-show";
  auto a = perform(refused);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind, TransportKind::Connect);
  EXPECT_EQ(a.error().text.find("do-not-show"), std::string::npos);
  EXPECT_NE(a.error().text.find("error sending request for url (http://127.0.0.1:1/x)"), std::string::npos);

  HttpRequest unresolvable;
  unresolvable.url = "https://host.invalid/";
  unresolvable.connect_timeout = std::chrono::milliseconds(3000);
  auto b = perform(unresolvable);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind, TransportKind::Resolve);
  EXPECT_NE(b.error().text.find("could not resolve host"), std::string::npos);

  fake_http::Server slow;
  slow.script("GET", "/", {fake_http::Response{200, "late", "text/plain", {}, std::chrono::milliseconds(5000)}});
  HttpRequest timed;
  timed.url = slow.base_url() + "/";
  timed.total_timeout = std::chrono::milliseconds(200);
  auto c = perform(timed);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind, TransportKind::Timeout);
}

TEST(HttpClient, ReasonPhrasesComeFromTheStandardTable) {
  EXPECT_EQ(status_line(403), "403 Forbidden");
  EXPECT_EQ(status_line(204), "204 No Content");
  EXPECT_EQ(status_line(299), "299");
  EXPECT_EQ(url_for_display("https://h/p?q=1#f"), "https://h/p");
}

}  // namespace
}  // namespace net
