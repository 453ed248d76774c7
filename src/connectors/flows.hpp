#pragma once
// The connector sign-ins: the window's Slack (browser and loopback) and
// Perplexity flows, the phone's Google and Slack starts and completions,
// and the key connectors. All blocking; run them off the relay runtime.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/connector_id.hpp"
#include "connectors/flow_error.hpp"
#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/json.hpp"

namespace connectors::flows {

inline constexpr std::chrono::seconds kLoopbackWait{300};
// A key is sent in a header: a line break or NUL inside it (the ends are
// trimmed) is refused before the provider is asked or anything is stored.
inline constexpr std::string_view kKeyBreaksHeader = "api key contains a line break or NUL character";

std::expected<void, FlowError> connect_perplexity(pair_store::Database& db, const crypto::KeyPair& identity,
                                                  std::string_view phone_key, std::string_view desktop_key,
                                                  std::string_view api_key);
// The workspace name when Slack gave one.
std::expected<std::optional<std::string>, FlowError> connect_slack(pair_store::Database& db,
                                                                   const crypto::KeyPair& identity,
                                                                   std::string_view phone_key,
                                                                   std::string_view desktop_key,
                                                                   std::chrono::milliseconds wait = kLoopbackWait);

std::expected<tivra_base::Json, FlowError> start_connect_google(pair_store::Database& db, std::string_view phone_key,
                                                                std::string_view desktop_key);
// The account's e-mail.
std::expected<std::string, FlowError> complete_connect_google(pair_store::Database& db,
                                                              const crypto::KeyPair& identity,
                                                              std::string_view phone_key,
                                                              std::string_view desktop_key, std::string_view code,
                                                              std::string_view state);
std::expected<tivra_base::Json, FlowError> start_connect_slack(pair_store::Database& db, std::string_view phone_key,
                                                               std::string_view desktop_key);
// The workspace name ("Slack" when the grant had none).
std::expected<std::string, FlowError> complete_connect_slack(pair_store::Database& db, const crypto::KeyPair& identity,
                                                             std::string_view phone_key, std::string_view desktop_key,
                                                             std::string_view code, std::string_view state);

// openai, gemini, elevenlabs: checked with the provider, then kept in the
// keychain (nothing is written unless the provider accepted the key).
std::expected<void, FlowError> connect_key(ConnectorId id, std::string_view api_key);
std::expected<void, FlowError> disconnect_byo_key(std::string_view service);

}  // namespace connectors::flows
