#pragma once
// Reading a provider's API key for one request, and keeping that key out
// of every text that leaves the request (replies, logs).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rpc_engine::ai {

// The key stored under `service` (account "tivra"), none when absent,
// empty or unreadable. Tests replace it.
using KeyReader = std::function<std::optional<std::string>(std::string_view service)>;
KeyReader keychain_reader();

// `text` with every occurrence of `secret` replaced by "<redacted>"; an
// empty secret changes nothing.
std::string scrub_secret(std::string text, std::string_view secret);

}  // namespace rpc_engine::ai
