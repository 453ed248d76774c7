#include "http_post.hpp"

#include <memory>
#include <string_view>

#include "curl_library.hpp"
#include "tivra_base/curl_socket.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace tivra_reviewer_legs::detail {
namespace {

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

std::expected<HttpReply, HttpError> post_json(const std::string& url,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              const std::string& body, std::chrono::milliseconds timeout) {
  if (!tivra_endpoints::usable_url(url))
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
  lib.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &tivra_base::open_curl_socket_close_on_exec);
  CURLcode rc = lib.easy_perform(c);
  if (rc != CURLE_OK) return std::unexpected(HttpError{false, lib.easy_strerror(rc)});
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace tivra_reviewer_legs::detail
