#pragma once
// The one HTTP client every push shares: libcurl easy handles over a shared
// connection and DNS cache, user agent "tivra-desktop", 10 s to connect,
// 15 s per request, the standard proxy variables honoured, no redirects.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace push_approval {

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // at most 64 KiB kept
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{15'000};
};

// One POST of a JSON body with "Authorization: Bearer <token>". Blocks for
// at most the total time-out. The error is the transport's own text.
std::expected<HttpResponse, std::string> post_json(const std::string& url, const std::string& bearer_token,
                                                   const std::string& json_body, HttpTimeouts timeouts = {});

}  // namespace push_approval
