#pragma once
// One JSON POST through libcurl with a whole-request time-out.
#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tivra_reviewer_legs::detail {

struct HttpReply {
  long status = 0;
  std::string body;
};

struct HttpError {
  bool client_build = false;  // the request could not even be set up
  std::string text;
};

// True for https URLs, and for plain http only towards a loopback host.
bool base_url_allowed(const std::string& url);

std::expected<HttpReply, HttpError> post_json(const std::string& url,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              const std::string& body, std::chrono::milliseconds timeout);

}  // namespace tivra_reviewer_legs::detail
