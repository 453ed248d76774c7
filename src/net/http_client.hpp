#pragma once
// The desktop's general HTTP client, on libcurl: one request at a time per
// call, blocking for at most its total time-out (run it on the blocking
// pool, never on the relay runtime's threads). Connections and DNS answers
// are shared process-wide. No redirects unless asked; only http and https;
// nothing is ever printed (no verbose output), so headers holding secrets
// never reach a log.
//
// Transport failures are classified by libcurl's code, and their text is
// our own, built from canonical phrases ("could not resolve host",
// "error sending request", ...) instead of libcurl's wording.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is when set
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::size_t body_cap = 16u << 20;  // response bytes kept; the rest is dropped
  bool follow_redirects = false;     // https-only targets when followed
  // Ignore every proxy setting (the environment's too): for requests that
  // carry a credential no proxy should see.
  bool no_proxy = false;
  std::string user_agent = "tivra-desktop";
  std::optional<std::string> ca_file;  // extra trust anchor (tests)
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  bool body_truncated = false;

  // First header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

// BadHeader: a header name or value (the user agent too) holding CR, LF or
// NUL, or an empty name or one with ':'; the request is refused before
// anything is sent.
enum class TransportKind { BadUrl, BadHeader, Resolve, Connect, Timeout, Tls, Send, Receive, TooLarge, Other };

struct TransportError {
  TransportKind kind = TransportKind::Other;
  int curl_code = 0;
  // The status a proxy answered our CONNECT with (407: it wants a
  // sign-in), 0 when no proxy answered.
  long proxy_status = 0;
  // The status of a response whose head had arrived when the transfer
  // failed (a body cut short or too slow), 0 when none had.
  long response_status = 0;
  std::string text;  // "error sending request for url (<url without query>): <phrase>"
  const std::string& message() const { return text; }
};

std::expected<HttpResponse, TransportError> perform(const HttpRequest& request);

// Whether a text can go into a header line as it is: no CR or LF (which
// would end the line and start another header) and no NUL (which would cut
// it short).
bool fits_in_header(std::string_view text);

// The standard reason phrase of a status ("Forbidden" for 403), "" when
// the status has none.
std::string_view reason_phrase(long status);

// "<status> <phrase>" ("403 Forbidden"), or the bare number without one.
std::string status_line(long status);

// The URL with any query and fragment removed (for error texts).
std::string url_for_display(std::string_view url);

// The canonical phrase for a libcurl code (exposed for tests and for code
// that classifies other transports the same way).
TransportKind transport_kind(int curl_code);
std::string_view transport_phrase(TransportKind kind);

// The host never answered: no name, no connection, a time-out, a failed
// handshake, a transfer broken off. Such a failure is the network's (worth
// trying again once the computer is online); a refused URL, an oversized
// body and every other code are not. The `curl` program's exit status is
// libcurl's code, so its failures are judged the same way.
bool is_network_failure(TransportKind kind);

}  // namespace net
