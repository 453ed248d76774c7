#include "push_approval/http_client.hpp"

#include "net/http_client.hpp"

namespace push_approval {

namespace {
constexpr std::size_t kBodyCap = 64 * 1024;
}  // namespace

std::expected<HttpResponse, std::string> post_json(const std::string& url, const std::string& bearer_token,
                                                   const std::string& json_body, HttpTimeouts timeouts) {
  // The shared client never prints requests, so the header holding the
  // token reaches no log; its error texts carry no headers either.
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + bearer_token}};
  request.body = json_body;
  request.connect_timeout = timeouts.connect;
  request.total_timeout = timeouts.total;
  request.body_cap = kBodyCap;
  auto response = net::perform(request);
  if (!response) return std::unexpected(response.error().text);
  return HttpResponse{static_cast<std::uint16_t>(response->status), std::move(response->body)};
}

}  // namespace push_approval
