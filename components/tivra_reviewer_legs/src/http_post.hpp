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

// Refused (as a client error) unless the address is https, or plain http to
// a loopback host: the headers carry a key.
std::expected<HttpReply, HttpError> post_json(const std::string& url,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              const std::string& body, std::chrono::milliseconds timeout);

}  // namespace tivra_reviewer_legs::detail
