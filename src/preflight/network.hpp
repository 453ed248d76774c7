#pragma once
// The two network helpers setup shares: a download with retries whose
// final error tells an offline computer from a failing host, and a quick
// reachability test. Both block; run them on the blocking pool.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace preflight {

// What a failed download says when the computer is offline.
inline constexpr std::string_view OFFLINE_TEXT =
    "offline \u2014 Tivra can't reach the internet (network connection failed)";

// TIVRA_PREFLIGHT_FORCE_ONLINE decides when present ("1" or "true" in any
// case: online); otherwise a TCP connection to port 443 of the relay's
// host, GitHub's web host or the maker's download host, 3 s per address.
bool online();

// GETs `url` (redirects to https followed), each attempt limited to
// `per_attempt`; pauses 2 s × attempt between failures. The final error
// names the cause ("download host error" or the offline text), the URL,
// the last attempt's error and the number of attempts.
std::expected<std::string, std::string> fetch_with_retry(const std::string& url, std::chrono::nanoseconds per_attempt,
                                                         unsigned attempts);

// The same download, its failure classified: `network` when the computer
// is offline or the last attempt never got an answer from the host (no
// name, no connection, a time-out, a broken transfer); an HTTP error
// status or an oversized body is no network failure.
struct FetchFailure {
  std::string text;  // the text fetch_with_retry gives
  bool network = false;
};
std::expected<std::string, FetchFailure> fetch_classified(const std::string& url, std::chrono::nanoseconds per_attempt,
                                                          unsigned attempts);

// How every setup download that failed is reported, whatever fetched it:
// "{cause} ({url}): {last_error}", the cause being the offline text when
// the computer is offline (asked here) and "download host error" when
// not. `network` when offline, or when the host never answered
// (`host_unanswered`, as net::is_network_failure judges it). Blocking.
FetchFailure classify_failed_download(const std::string& url, const std::string& last_error, bool host_unanswered);


}  // namespace preflight
