#include "preflight/network.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>

#include <curl/curl.h>

#include "net/http_client.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace preflight {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 3s;
// A name lookup gets the same bound as a connection: a resolver that never
// answers must not hold setup up.
constexpr auto kLookupLimit = 3s;
// The managed runtimes are tens of megabytes; anything far beyond is not
// an archive we pinned.
constexpr std::size_t kBodyCap = 512u << 20;

bool connect_within(const addrinfo& ai, std::chrono::milliseconds limit) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    if (ready == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

// One asynchronous name lookup. glibc's lookup threads are pooled and
// bounded; a lookup that outlives our deadline is abandoned, and whichever
// side finishes last (our wait or the lookup's completion) frees it.
struct Lookup {
  std::string host;
  addrinfo hints{};
  gaicb request{};
  std::atomic<int> owners{1};
};

void release(Lookup* lookup) {
  if (lookup->owners.fetch_sub(1) != 1) return;
  if (lookup->request.ar_result) ::freeaddrinfo(lookup->request.ar_result);
  delete lookup;
}

void lookup_finished(sigval value) { release(static_cast<Lookup*>(value.sival_ptr)); }

// Resolves `host` (TCP, port 443) and hands the addresses to `use`, or
// gives up when the lookup takes longer than `limit`.
bool with_addresses_within(const std::string& host, std::chrono::milliseconds limit,
                           const std::function<bool(const addrinfo&)>& use) {
  auto* lookup = new Lookup;
  lookup->host = host;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = "443";
  lookup->request.ar_request = &lookup->hints;
  sigevent notify{};
  notify.sigev_notify = SIGEV_THREAD;
  notify.sigev_notify_function = &lookup_finished;
  notify.sigev_value.sival_ptr = lookup;
  gaicb* list[] = {&lookup->request};
  lookup->owners = 2;  // ours, and the completion notice's
  if (::getaddrinfo_a(GAI_NOWAIT, list, 1, &notify) != 0) {
    lookup->owners = 1;
    release(lookup);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int state = ::gai_error(&lookup->request);
  while (state == EAI_INPROGRESS) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(secs.count()),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
    const gaicb* waiting[] = {&lookup->request};
    ::gai_suspend(waiting, 1, &wait);
    state = ::gai_error(&lookup->request);
  }
  if (state == EAI_INPROGRESS) {
    // Taken off the queue before it started: no completion notice will
    // come, so its share is ours to drop too.
    if (::gai_cancel(&lookup->request) == EAI_CANCELED) release(lookup);
    release(lookup);
    return false;
  }
  bool ok = false;
  if (state == 0)
    for (addrinfo* ai = lookup->request.ar_result; ai && !ok; ai = ai->ai_next) ok = use(*ai);
  release(lookup);
  return ok;
}

bool reachable(const std::string& host) {
  return with_addresses_within(host, kLookupLimit, [](const addrinfo& ai) { return connect_within(ai, kConnectLimit); });
}

struct AttemptFailure {
  std::string text;
  bool transport = false;  // no answer from the host at all
};

std::expected<std::string, AttemptFailure> attempt(const std::string& url, std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = url;
  request.total_timeout = limit;
  request.connect_timeout = std::min<std::chrono::milliseconds>(limit, 10s);
  request.follow_redirects = true;  // release hosts redirect to their storage (https only)
  request.body_cap = kBodyCap;
  auto response = net::perform(request);
  if (!response) {
    // A body cut off after the headers is a failed body read, not a failed
    // request.
    if (response.error().curl_code == CURLE_PARTIAL_FILE)
      return std::unexpected(AttemptFailure{"read body: " + response.error().message(), true});
    return std::unexpected(AttemptFailure{response.error().message(), net::is_network_failure(response.error().kind)});
  }
  if (response->status < 200 || response->status > 299) {
    const char* side = response->status >= 500 ? "server" : "client";
    return std::unexpected(AttemptFailure{std::string("HTTP status ") + side + " error (" +
                                              net::status_line(response->status) + ") for url (" +
                                              net::url_for_display(url) + ")",
                                          false});
  }
  if (response->body_truncated)
    return std::unexpected(AttemptFailure{"read body: response larger than " + std::to_string(kBodyCap) + " bytes", false});
  return std::move(response->body);
}

}  // namespace

bool online() {
  if (tivra_base::env_is_set("TIVRA_PREFLIGHT_FORCE_ONLINE")) {
    std::string v = tivra_base::utf8::lossy_decode(std::getenv("TIVRA_PREFLIGHT_FORCE_ONLINE"));
    return v == "1" || tivra_base::utf8::iequals_ascii(v, "true");
  }
  const std::string hosts[] = {std::string(tivra_endpoints::relay_default_host()), "github.com",
                               std::string(tivra_endpoints::download_host())};
  for (const auto& host : hosts)
    if (reachable(host)) return true;
  return false;
}

std::expected<std::string, FetchFailure> fetch_classified(const std::string& url, std::chrono::nanoseconds per_attempt,
                                                          unsigned attempts) {
  const unsigned total = attempts == 0 ? 1 : attempts;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(per_attempt);
  AttemptFailure last;
  for (unsigned i = 1; i <= total; ++i) {
    auto body = attempt(url, limit);
    if (body) return std::move(*body);
    last = std::move(body.error());
    if (i < total) setup_clock::pause(std::chrono::seconds(2 * i));
  }
  auto failure = classify_failed_download(url, last.text, last.transport);
  failure.text += " \u2014 gave up after " + std::to_string(total) + " attempts";
  return std::unexpected(std::move(failure));
}

FetchFailure classify_failed_download(const std::string& url, const std::string& last_error, bool host_unanswered) {
  const bool is_online = online();
  const std::string_view cause = is_online ? std::string_view("download host error") : OFFLINE_TEXT;
  return FetchFailure{std::string(cause) + " (" + url + "): " + last_error, !is_online || host_unanswered};
}

std::expected<std::string, std::string> fetch_with_retry(const std::string& url, std::chrono::nanoseconds per_attempt,
                                                         unsigned attempts) {
  auto body = fetch_classified(url, per_attempt, attempts);
  if (!body) return std::unexpected(std::move(body.error().text));
  return std::move(*body);
}

}  // namespace preflight
