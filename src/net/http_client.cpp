#include "net/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "tivra_base/curl_socket.hpp"

namespace net {
namespace {

// Process-wide curl state: global init once, and a share handle so calls
// reuse connections and DNS answers. The locks are what libcurl requires
// for a share used from several threads.
class SharedCurl {
 public:
  SharedCurl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCurl::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCurl::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCurl*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCurl*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLocks> locks_;
  CURLSH* share_ = nullptr;
};

SharedCurl& shared_curl() {
  static SharedCurl* client = new SharedCurl();  // lives as long as the process
  return *client;
}

struct BodySink {
  std::string* out;
  std::size_t cap;
  bool* truncated;
};

size_t collect_body(char* data, size_t size, size_t nmemb, void* userp) {
  auto* sink = static_cast<BodySink*>(userp);
  const std::size_t n = size * nmemb;
  const std::size_t room = sink->cap > sink->out->size() ? sink->cap - sink->out->size() : 0;
  sink->out->append(data, std::min(n, room));
  if (n > room) *sink->truncated = true;
  return n;
}

size_t collect_header(char* data, size_t size, size_t nmemb, void* userp) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(userp);
  const std::size_t n = size * nmemb;
  std::string_view line(data, n);
  // A new response (after 100 Continue or a followed redirect) starts over.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  headers->emplace_back(std::move(name), std::string(value));
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

TransportError make_error(int code, std::string_view url) {
  TransportError e;
  e.curl_code = code;
  e.kind = transport_kind(code);
  e.text = "error sending request for url (" + url_for_display(url) + "): " + std::string(transport_phrase(e.kind));
  return e;
}

// Names the header, never its value (which may be a credential).
TransportError bad_header_error(std::string_view name, std::string_view url) {
  TransportError e;
  e.kind = TransportKind::BadHeader;
  std::string shown;
  for (char c : name) shown += fits_in_header(std::string_view(&c, 1)) ? c : '?';
  e.text = "error sending request for url (" + url_for_display(url) + "): " +
           std::string(transport_phrase(e.kind)) + " (" + shown + ")";
  return e;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

TransportKind transport_kind(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransportKind::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return TransportKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportKind::Tls;
    case CURLE_SEND_ERROR:
      return TransportKind::Send;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportKind::Receive;
    case CURLE_FILESIZE_EXCEEDED:
      return TransportKind::TooLarge;
    default:
      return TransportKind::Other;
  }
}

bool is_network_failure(TransportKind kind) {
  switch (kind) {
    case TransportKind::Resolve:
    case TransportKind::Connect:
    case TransportKind::Timeout:
    case TransportKind::Tls:
    case TransportKind::Send:
    case TransportKind::Receive: return true;
    case TransportKind::BadUrl:
    case TransportKind::BadHeader:
    case TransportKind::TooLarge:
    case TransportKind::Other: return false;
  }
  return false;
}

std::string_view transport_phrase(TransportKind kind) {
  switch (kind) {
    case TransportKind::BadUrl: return "builder error: invalid URL";
    case TransportKind::BadHeader:
      return "builder error: invalid header (a line break or NUL character, or a bad name)";
    case TransportKind::Resolve: return "could not resolve host";
    case TransportKind::Connect: return "connection refused or unreachable (tcp connect error)";
    case TransportKind::Timeout: return "operation timed out";
    case TransportKind::Tls: return "TLS handshake failed (invalid peer certificate or TLS error)";
    case TransportKind::Send: return "connection closed while sending";
    case TransportKind::Receive: return "connection closed before a complete response";
    case TransportKind::TooLarge: return "response too large";
    case TransportKind::Other: return "transport error";
  }
  return "transport error";
}

std::string url_for_display(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string status_line(long status) {
  std::string s = std::to_string(status);
  auto phrase = reason_phrase(status);
  if (!phrase.empty()) s.append(" ").append(phrase);
  return s;
}

bool fits_in_header(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::expected<HttpResponse, TransportError> perform(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (name.empty() || name.find(':') != std::string::npos || !fits_in_header(name) || !fits_in_header(value))
      return std::unexpected(bad_header_error(name, request.url));
  if (!fits_in_header(request.user_agent)) return std::unexpected(bad_header_error("User-Agent", request.url));
  auto& shared = shared_curl();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(make_error(CURLE_FAILED_INIT, request.url));
  curl_slist* raw = nullptr;
  for (const auto& [k, v] : request.headers) {
    std::string line = k + ": " + v;
    raw = curl_slist_append(raw, line.c_str());
  }
  // An empty body must not announce "Expect: 100-continue" waits either.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

  HttpResponse response;
  BodySink sink{&response.body, request.body_cap, &response.body_truncated};
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_SHARE, shared.share());
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  if (request.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (request.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &tivra_base::open_curl_socket_close_on_exec);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    TransportError error = make_error(rc, request.url);
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &error.proxy_status);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &error.response_status);
    return std::unexpected(std::move(error));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace net
