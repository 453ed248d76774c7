#include <cstdlib>

#include <gtest/gtest.h>

#include "rpc_engine/ask_store/http_parse.hpp"
#include "rpc_engine/ask_store/port.hpp"
#include "rpc_engine/ask_store/request_guard.hpp"
#include "rpc_engine/ask_store/server.hpp"

using namespace rpc_engine::ask_store::server;

TEST(HttpParse, RequestLineSplitsAtRunsOfWhiteSpace) {
  EXPECT_EQ(parse_request_line("POST   /ask?x=1 HTTP/1.1\r\nHost: a"), std::make_pair(std::string("POST"), std::string("/ask?x=1")));
  EXPECT_EQ(parse_request_line("GET"), std::make_pair(std::string("GET"), std::string("")));
  EXPECT_EQ(parse_request_line(""), std::make_pair(std::string(""), std::string("")));
}

TEST(HttpParse, HeaderValueTrimsAndIgnoresCase) {
  std::string head = "POST /upload HTTP/1.1\r\nContent-Type:multipart/form-data; boundary=x  \r\nX-A : b\r\ncontent-type: second";
  EXPECT_EQ(header_value(head, "content-type"), "multipart/form-data; boundary=x");
  EXPECT_EQ(header_value(head, "x-a"), "b");
  EXPECT_EQ(header_value(head, "missing"), std::nullopt);
}

TEST(HttpParse, ContentLengthFirstLineDecides) {
  struct Case {
    const char* head;
    std::optional<std::size_t> want;
  } cases[] = {
      {"POST / HTTP/1.1\r\nCONTENT-LENGTH: 12", 12},
      {"POST / HTTP/1.1\r\ncontent-length:+7 ", 7},
      {"POST / HTTP/1.1\r\nContent-Length : 12", std::nullopt},  // blank before the colon
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\nContent-Length: 5", std::nullopt},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 10", 3},
      {"POST / HTTP/1.1\r\nContent-Length: -3", std::nullopt},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999", std::nullopt},
      {"POST / HTTP/1.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_length(c.head), c.want) << c.head;
}

TEST(HttpParse, SplitQuery) {
  auto [path, q] = split_query("/asks/pending?window=3&window=4&bare&&k%20=v");
  EXPECT_EQ(path, "/asks/pending");
  EXPECT_EQ(q.at("window"), "4");
  EXPECT_EQ(q.at("bare"), "");
  EXPECT_EQ(q.at("k%20"), "v");
  EXPECT_EQ(q.size(), 3u);
  EXPECT_TRUE(split_query("/health").second.empty());
}

TEST(HttpParse, RenderResponse) {
  tivra_base::Json body = {{"ok", false}, {"error", "request too large"}};
  EXPECT_EQ(render_response(413, body),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 40\r\n"
            "Connection: close\r\n\r\n{\"ok\":false,\"error\":\"request too large\"}");
  EXPECT_TRUE(render_response(200, tivra_base::Json::object()).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(render_response(409, tivra_base::Json::object()).starts_with("HTTP/1.1 409 Conflict\r\n"));
  EXPECT_TRUE(render_response(299, tivra_base::Json::object()).starts_with("HTTP/1.1 299 OK\r\n"));
}

TEST(HttpParse, ResolvePort) {
  struct Case {
    const char* value;
    std::uint16_t want;
  } cases[] = {{" 9001 ", 9001}, {"+9002", 9002}, {"0", 0}, {"65536", 8097}, {"-1", 8097}, {"abc", 8097}, {"+", 8097}, {"", 8097}};
  for (const auto& c : cases) {
    setenv("TIVRA_KELN_ASK_PORT", c.value, 1);
    EXPECT_EQ(resolve_port(), c.want) << c.value;
  }
  unsetenv("TIVRA_KELN_ASK_PORT");
  EXPECT_EQ(resolve_port(), 8097);
}

TEST(RequestGuard, RefusesBrowserRequests) {
  struct Case {
    const char* head;
    bool refused;
  } cases[] = {
      {"POST /ask HTTP/1.1\r\nContent-Length: 2", false},  // no Host at all: our hook
      {"POST /ask HTTP/1.1\r\nHost: 127.0.0.1:8097", false},
      {"POST /ask HTTP/1.1\r\nHost: LOCALHOST", false},
      {"POST /ask HTTP/1.1\r\nHost: localhost:1", false},
      {"POST /ask HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: none", false},
      {"POST /ask HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null", true},
      {"POST /ask HTTP/1.1\r\nhost: 127.0.0.1\r\norigin: http://127.0.0.1:8097", true},
      {"POST /ask HTTP/1.1\r\nSec-Fetch-Site: cross-site", true},
      {"POST /ask HTTP/1.1\r\nSec-Fetch-Site: same-origin", true},
      {"GET /asks/pending HTTP/1.1\r\nHost: evil.example:8097", true},
      {"GET /asks/pending HTTP/1.1\r\nHost: 127.0.0.1.evil.example", true},
      {"GET /asks/pending HTTP/1.1\r\nHost: localhost:80x", true},
      {"GET /asks/pending HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example", true},
      {"GET /asks/pending HTTP/1.1\r\nHost: ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_request_refusal(c.head).has_value(), c.refused) << c.head;
}
