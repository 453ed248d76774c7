#pragma once
// The one-time registration challenge: its reply record and its fetch.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/wire_error.hpp"
#include "relay/settings.hpp"

namespace relay {

// The JSON body of the reply to GET /challenge.
struct ChallengeResponse {
  std::string challenge;      // required
  std::uint64_t ttl_secs = 0;  // defaulted
  friend bool operator==(const ChallengeResponse&, const ChallengeResponse&) = default;
};

std::expected<ChallengeResponse, protocol::WireError> read_challenge_response(std::string_view text);

// One GET of `challenge_url` (http or https) with a fresh client, bounded as
// a whole by `settings.challenge_timeout`. Gives the challenge text, or the
// error text the link records: "http client: …", "challenge GET: …",
// "challenge GET status: 404 Not Found" or "challenge decode: …".
boost::asio::awaitable<std::expected<std::string, std::string>> fetch_challenge(
    std::string challenge_url, LinkSettings settings);

}  // namespace relay
