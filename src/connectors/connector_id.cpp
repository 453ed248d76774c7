#include "connectors/connector_id.hpp"

namespace connectors {
namespace {

struct Row {
  std::string_view wire;
  std::string_view label;
  AuthKind kind;
};

constexpr std::array<Row, 8> kRows = {{
    {"github", "GitHub", AuthKind::OAuthOrPat},
    {"perplexity", "Perplexity", AuthKind::ApiKey},
    {"google", "Google (Gmail, Calendar, Drive)", AuthKind::OAuth},
    {"slack", "Slack", AuthKind::OAuth},
    {"claude", "Claude plan", AuthKind::Cli},
    {"openai", "ChatGPT (OpenAI)", AuthKind::ApiKey},
    {"gemini", "Gemini (Google AI)", AuthKind::ApiKey},
    {"elevenlabs", "ElevenLabs voice", AuthKind::ApiKey},
}};

const Row& row(ConnectorId id) { return kRows[static_cast<std::size_t>(id)]; }

}  // namespace

std::optional<ConnectorId> from_wire(std::string_view text) {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i].wire == text) return static_cast<ConnectorId>(i);
  return std::nullopt;
}

std::string_view wire_name(ConnectorId id) { return row(id).wire; }
std::string_view label(ConnectorId id) { return row(id).label; }
AuthKind auth_kind(ConnectorId id) { return row(id).kind; }

std::string_view auth_kind_wire(AuthKind kind) {
  switch (kind) {
    case AuthKind::ApiKey: return "api_key";
    case AuthKind::OAuth: return "o_auth";
    case AuthKind::OAuthOrPat: return "o_auth_or_pat";
    case AuthKind::Cli: return "cli";
  }
  return "api_key";
}

ConnectorStatus ConnectorStatus::disconnected(ConnectorId id) {
  ConnectorStatus s;
  s.id = id;
  return s;
}

tivra_base::Json ConnectorStatus::to_json() const {
  tivra_base::Json j = tivra_base::Json::object();
  j["id"] = wire_name(id);
  j["label"] = label(id);
  j["auth_kind"] = auth_kind_wire(auth_kind(id));
  j["connected"] = connected;
  if (account) j["account"] = *account;
  j["accounts"] = accounts;
  if (detail) j["detail"] = *detail;
  return j;
}

}  // namespace connectors
