// The loopback redirect listener, its parsing and its exact pages, and the
// OAuth client read from the environment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "connectors/loopback.hpp"
#include "connectors/oauth.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fixture.hpp"
#include "tivra_test/other_account.hpp"

namespace {
using namespace connectors_test;
namespace lb = connectors::loopback;
using namespace std::chrono_literals;

// Sends `request` to the port and returns everything the listener answers.
std::string exchange(unsigned short port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::string response_for(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

TEST(Loopback, PagesAreExactlyTheFixedBytes) {
  EXPECT_EQ(lb::kSuccessPage.size(), 256u);
  EXPECT_EQ(lb::kFailurePage.size(), 269u);
}

TEST(Loopback, OneRedirectIsServedThenThePortCloses) {
  struct Case {
    std::string request;
    std::string page;
    std::string outcome;  // the code, or the error's text
  } cases[] = {
      {"GET /oauth/slack?code=c%41+1&state=s%2Fx HTTP/1.1\r\nHost: x\r\n\r\n", std::string(lb::kSuccessPage), "cA 1"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::string(lb::kFailurePage), "redirect carried no authorization code"},
      {"POST /oauth/slack?code=c HTTP/1.1\r\n\r\n", std::string(lb::kFailurePage), "redirect carried no authorization code"},
      {"GET /oauth/slack?error=access_denied&error_description=User+denied HTTP/1.1\r\n\r\n",
       std::string(lb::kFailurePage), "oauth provider returned error: access_denied: User denied"},
      {"GET /oauth/slack?code=c&error=x&error_description= HTTP/1.1\r\n\r\n", std::string(lb::kSuccessPage),
       "oauth provider returned error: x"},
  };
  for (const auto& c : cases) {
    auto listener = lb::Loopback::bind("127.0.0.1", 0, "/oauth/slack");
    ASSERT_TRUE(listener);
    const auto port = listener->port();
    EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(port) + "/oauth/slack");
    auto waited = std::async(std::launch::async, [l = std::move(*listener)]() mutable { return std::move(l).wait(20s); });
    EXPECT_EQ(exchange(port, c.request), response_for(c.page)) << c.request;
    auto r = waited.get();
    EXPECT_EQ(r ? r->code.value_or("") : r.error().message(), c.outcome) << c.request;
    if (r) {
      EXPECT_EQ(r->state, "s/x");
    }
    EXPECT_EQ(exchange(port, "GET /oauth/slack?code=again HTTP/1.1\r\n\r\n"), "");  // closed
  }
}

TEST(Loopback, SilentBrowserAndNoBrowserTimeOut) {
  auto listener = lb::Loopback::bind("127.0.0.1", 0, "/oauth/slack");
  ASSERT_TRUE(listener);
  EXPECT_EQ(std::move(*listener).wait(200ms).error().message(), "timed out waiting for the browser redirect");

  auto second = lb::Loopback::bind("127.0.0.1", 0, "/oauth/slack");
  const auto port = second->port();
  auto waited = std::async(std::launch::async, [l = std::move(*second)]() mutable { return std::move(l).wait(300ms); });
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(waited.get().error().kind, lb::LoopbackError::Kind::Timeout);
  ::close(fd);
}

// Another account on the computer reaches the redirect port too: its
// connection is closed unread, and the user's own redirect is still waited
// for and served.
class LoopbackBesideOtherAccount : public ::testing::TestWithParam<tivra_test::OtherAccount> {
 protected:
  void SetUp() override {
    if (!tivra_test::other_account_available(GetParam())) GTEST_SKIP() << "needs root to become another account";
  }
};

TEST_P(LoopbackBesideOtherAccount, ItsRedirectIsNeitherReadNorTaken) {
  auto listener = lb::Loopback::bind("127.0.0.1", 0, "/oauth/slack");
  ASSERT_TRUE(listener);
  const auto port = listener->port();
  auto waited = std::async(std::launch::async, [l = std::move(*listener)]() mutable { return std::move(l).wait(20s); });
  const auto theirs =
      tivra_test::request_as_other_account(GetParam(), port, "GET /oauth/slack?code=theirs&state=s HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(theirs.connected);
  EXPECT_EQ(theirs.bytes, "") << "closed with no page";
  EXPECT_EQ(exchange(port, "GET /oauth/slack?code=ours&state=s HTTP/1.1\r\n\r\n"), response_for(lb::kSuccessPage));
  auto r = waited.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->code, "ours");
}

INSTANTIATE_TEST_SUITE_P(Accounts, LoopbackBesideOtherAccount,
                         ::testing::Values(tivra_test::OtherAccount::Real, tivra_test::OtherAccount::StandIn),
                         [](const auto& info) { return tivra_test::other_account_name(info.param); });

TEST(Loopback, QueryParsing) {
  auto p = lb::parse_query("GET /cb?co%64e=x&code=1&code=2&state&=v&&state=s HTTP/1.1", "/cb");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->code, "2");
  EXPECT_EQ(p->state, "s");
  EXPECT_FALSE(lb::parse_query("GET /cb/?code=1 HTTP/1.1", "/cb"));
  EXPECT_FALSE(lb::parse_query("get /cb?code=1 HTTP/1.1", "/cb"));
  EXPECT_FALSE(lb::parse_query("", "/cb"));
  EXPECT_EQ(lb::percent_decode("%41%4"), "A%4");
  EXPECT_EQ(lb::percent_decode("%zz+%2b"), "%zz +");
}

TEST(OAuthClientFromEnv, IdSecretAndScopes) {
  fake_claude::ScopedEnv id("TIVRA_TEST_CLIENT_ID", nullptr);
  auto unset = connectors::oauth::OAuthClient::from_env("TIVRA_TEST", {"a"});
  EXPECT_EQ(unset.error().message(), "not configured: TIVRA_TEST_CLIENT_ID is unset");
  fake_claude::ScopedEnv blank("TIVRA_TEST_CLIENT_ID", "  ");
  EXPECT_EQ(connectors::oauth::OAuthClient::from_env("TIVRA_TEST", {"a"}).error().message(),
            "not configured: TIVRA_TEST_CLIENT_ID is empty");
  fake_claude::ScopedEnv set("TIVRA_TEST_CLIENT_ID", "cid");
  fake_claude::ScopedEnv secret("TIVRA_TEST_CLIENT_SECRET", " ");
  fake_claude::ScopedEnv scopes("TIVRA_TEST_SCOPES", "  x:y   z  ");
  auto c = connectors::oauth::OAuthClient::from_env("TIVRA_TEST", {"a"});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->client_secret);
  EXPECT_EQ(c->scopes, (std::vector<std::string>{"x:y", "z"}));
  fake_claude::ScopedEnv blank_scopes("TIVRA_TEST_SCOPES", " ");
  EXPECT_EQ(connectors::oauth::OAuthClient::from_env("TIVRA_TEST", {"a"})->scopes, std::vector<std::string>{"a"});
}

}  // namespace
