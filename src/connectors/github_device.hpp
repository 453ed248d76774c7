#pragma once
// GitHub's device sign-in (RFC 8628): ask for a device code, show the user
// code on the phone, and poll in the background until the user approves,
// the code expires or GitHub refuses; an approved token is sealed for the
// pair and copied for the memory bridge.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"

namespace connectors::github_device {

// The wait between polls when GitHub names none, and the shortest one
// kept when it names a shorter one.
inline constexpr std::uint64_t kDefaultPollSeconds = 5;

struct DeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

struct GhDeviceError {
  // Replaced: a newer sign-in of the same pair took over the polling.
  enum class Kind { Http, Status, Decode, OAuth, Expired, NoAccessToken, Replaced };
  Kind kind = Kind::Http;
  long status = 0;
  std::string text;
  std::string debug() const;
};

struct Pending {};
struct SlowDown {};
struct OAuthErrorText {
  std::string error;
};
struct Token {
  std::string token;
};
using PollOutcome = std::variant<Token, Pending, SlowDown, OAuthErrorText>;

// The three texts are required; an absent expires_in reads as 0 and an
// absent interval as kDefaultPollSeconds; other members are ignored.
std::expected<DeviceCodeResponse, GhDeviceError> parse_device_start(std::string_view body);
std::expected<PollOutcome, GhDeviceError> parse_token_poll(std::string_view body);

// Keep polling: nothing; an end: the token or the error.
struct Continue {};
using Step = std::variant<Continue, std::string, GhDeviceError>;
Step terminal_from_outcome(const PollOutcome& outcome, std::uint64_t& interval_secs);

// TIVRA_GITHUB_CLIENT_ID (the OAuth application's client id), when set.
std::optional<std::string> client_id();

std::expected<DeviceCodeResponse, GhDeviceError> start_device_against(const std::string& web_base,
                                                                      std::string_view client_id);
std::expected<PollOutcome, GhDeviceError> poll_token_against(const std::string& web_base, std::string_view client_id,
                                                             std::string_view device_code);

struct PollerInputs {
  std::shared_ptr<pair_store::Database> db;
  crypto::KeyPair identity;
  std::string phone_key;
  std::string desktop_key;
  std::string client_id;
  std::string web_base;
  std::string device_code;
  std::uint64_t interval = kDefaultPollSeconds;
  std::uint64_t expires_in = 0;
  // One "second" of the waits (tests shorten it).
  std::chrono::milliseconds second{1000};
};

// Whether a flow is still the one its pair waits for: a newer sign-in of
// the pair replaces it.
class FlowTurn {
 public:
  virtual ~FlowTurn() = default;
  virtual bool current() = 0;
  // Waits up to `wait`; false, as soon as it happens, once replaced.
  virtual bool sleep(std::chrono::steady_clock::duration wait) = 0;
  // Runs `keep` only while the flow is current, holding off a replacement
  // until it is done; false (and `keep` not run) once replaced.
  virtual bool keep_if_current(const std::function<void()>& keep) = 0;
};

// The poller's body: blocks until an end; reports only to standard error
// and through what it stores. Gives the stored token's end for tests. A
// flow that is replaced stops at once and never stores its token.
std::expected<void, GhDeviceError> poll_for_token(const PollerInputs& in, FlowTurn& turn);

}  // namespace connectors::github_device
