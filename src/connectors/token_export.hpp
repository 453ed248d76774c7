#pragma once
// Plain copies of the Google, GitHub and Slack tokens for the memory
// bridge: <bridge home>/connector-tokens/<pair folder>/<kind>.json, files
// 0600 in 0700 folders, each replaced whole through a uniquely named temp
// file under a lock per file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/json.hpp"

namespace connectors::token_export {

enum class BridgeTokenKind { Google, Github, Slack, All };

struct ExportError {
  enum class Kind { NoHome, RelativeHome, Serialize, Io };
  Kind kind = Kind::NoHome;
  std::string path;
  std::string text;
  std::string message() const;
};

// TIVRA_BRIDGE_HOME when set and not blank, else $HOME/.tivra-bridge.
// Exports and purges refuse a relative bridge home (RelativeHome).
std::optional<std::filesystem::path> bridge_home();
// Letters, digits and '-' kept; everything else '_'.
std::string pair_folder_name(std::string_view phone_key);

tivra_base::Json plain_token_json(std::string_view token);
tivra_base::Json google_authorized_user_json(std::string_view client_id, std::string_view refresh_token,
                                             std::string_view access_token);

std::expected<std::filesystem::path, ExportError> export_pair_token(std::string_view phone_key, BridgeTokenKind kind,
                                                                    const tivra_base::Json& value);
std::expected<void, ExportError> purge_pair_tokens(std::string_view phone_key, BridgeTokenKind kind);

}  // namespace connectors::token_export

namespace connectors {

// Failures are logged ("… (non-fatal): <error>") and never returned.
void export_slack_token_to_bridge(std::string_view phone_key, std::string_view token);
void export_github_token_to_bridge(std::string_view phone_key, std::string_view token);
void export_google_token_to_bridge(pair_store::Database& db, const crypto::KeyPair& identity,
                                   std::string_view phone_key, std::string_view desktop_key, std::string_view account,
                                   std::string_view access_token);
void purge_bridge_token(std::string_view phone_key);  // the Slack file
void purge_bridge_kind(std::string_view phone_key, token_export::BridgeTokenKind kind);

}  // namespace connectors
