#include "http_post.hpp"

#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>

#include "curl_library.hpp"

namespace tivra_reviewer_legs::detail {
namespace {

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A dotted IPv4 address in 127.0.0.0/8, written plainly (four decimal parts).
bool loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(start, end - start);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() || value > 255)
      return false;
    if (parts == 0 && value != 127) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

// The whole authority (everything between "//" and the path) must be a
// loopback host with an optional port: "http://127.0.0.1:1@example.com"
// names example.com, and "http://127.0.0.1.example.com" is not loopback.
bool authority_is_loopback(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with("]")) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    host = authority.substr(0, colon);
  }
  return host == "localhost" || host == "[::1]" || loopback_ipv4(host);
}

}  // namespace

bool base_url_allowed(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return true;
  if (url.rfind("http://", 0) == 0) return authority_is_loopback(std::string_view(url).substr(7));
  return false;
}

std::expected<HttpReply, HttpError> post_json(const std::string& url,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              const std::string& body, std::chrono::milliseconds timeout) {
  if (!base_url_allowed(url))
    return std::unexpected(HttpError{true, "refusing to send a key over plain http to a non-loopback host"});
  auto library = curl_library();
  if (!library) return std::unexpected(HttpError{true, library.error()});
  const CurlLibrary& lib = **library;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return std::unexpected(HttpError{true, "curl_easy_init failed"});
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = lib.slist_append(list, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, lib.slist_free_all);

  HttpReply reply;
  CURL* c = curl.get();
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_POST, 1L);
  lib.easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  CURLcode rc = lib.easy_perform(c);
  if (rc != CURLE_OK) return std::unexpected(HttpError{false, lib.easy_strerror(rc)});
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace tivra_reviewer_legs::detail
