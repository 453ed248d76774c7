#pragma once
// The eight outside services the desktop can connect for the paired phone:
// their wire names, labels and kinds of credential, and the status record
// the phone and the window receive.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"

namespace connectors {

// The values' own order numbers them and indexes their tables.
enum class ConnectorId { Github, Perplexity, Google, Slack, Claude, Openai, Gemini, Elevenlabs };
enum class AuthKind { ApiKey, OAuth, OAuthOrPat, Cli };

inline constexpr std::array<ConnectorId, 8> kAllConnectors = {
    ConnectorId::Github, ConnectorId::Perplexity, ConnectorId::Google, ConnectorId::Slack,
    ConnectorId::Claude, ConnectorId::Openai,     ConnectorId::Gemini, ConnectorId::Elevenlabs};

// The order of the connector list (not the values' order).
inline constexpr std::array<ConnectorId, 8> kListingOrder = {
    ConnectorId::Github, ConnectorId::Google, ConnectorId::Slack,      ConnectorId::Claude,
    ConnectorId::Openai, ConnectorId::Gemini, ConnectorId::Perplexity, ConnectorId::Elevenlabs};

// Exact, case-sensitive match of a wire name.
std::optional<ConnectorId> from_wire(std::string_view text);
std::string_view wire_name(ConnectorId id);
std::string_view label(ConnectorId id);
AuthKind auth_kind(ConnectorId id);
std::string_view auth_kind_wire(AuthKind kind);

struct ConnectorStatus {
  ConnectorId id = ConnectorId::Github;
  bool connected = false;
  std::optional<std::string> account;
  std::vector<std::string> accounts;
  std::optional<std::string> detail;

  static ConnectorStatus disconnected(ConnectorId id);
  // {"id","label","auth_kind","connected","account"?,"accounts","detail"?}
  tivra_base::Json to_json() const;
};

}  // namespace connectors
