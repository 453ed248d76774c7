#pragma once
// The files of the plain token copies for the memory bridge:
// <bridge home>/connector-tokens/<pair folder>/<kind>.json, files 0600 in
// 0700 folders, each replaced whole through a uniquely named temp file
// under a lock per file. What goes in them: connectors/bridge_copies.hpp.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// What the copy should hold now: its contents, or nothing (the copy goes).
using CopyContents = std::function<std::optional<tivra_base::Json>()>;
enum class CopyOutcome { Written, Removed };
// Asks `current` under the file's lock and writes or removes the copy to
// match. `current` reads the credential from where it is kept, so of two
// changes that race, the copy ends as the later one left it.
std::expected<CopyOutcome, ExportError> replace_pair_token(std::string_view phone_key, BridgeTokenKind kind,
                                                           const CopyContents& current);

}  // namespace connectors::token_export
