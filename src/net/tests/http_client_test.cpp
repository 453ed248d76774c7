#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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
