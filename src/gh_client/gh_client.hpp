#pragma once
// The desktop's small GitHub client: who owns a token, one page of the
// account's repositories, and the token a GitHub App sign-in code is
// worth. Error texts never carry the token, the client secret or the code.
// Blocking calls.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"

namespace gh_client {

struct GhUser {
  std::string login;
  std::uint64_t id = 0;
  std::optional<std::string> name;
  tivra_base::Json to_json() const;
};

struct GhRepoSummary {
  std::string full_name;
  bool is_private = false;
  std::optional<std::string> default_branch;
  std::optional<std::string> description;
  tivra_base::Json to_json() const;
};

struct GhClientError {
  enum class Kind { Http, Status, Decode, NoAccessToken };
  Kind kind = Kind::Http;
  std::uint16_t status = 0;
  std::string text;
  std::string message() const;
};

std::string redact_token(std::string text, std::string_view secret);
inline std::string redact_secret(std::string text, std::string_view secret) { return redact_token(std::move(text), secret); }
std::string redact_code(std::string text, std::string_view code);

std::expected<GhUser, GhClientError> whoami_against(const std::string& api_base, std::string_view token);
std::expected<GhUser, GhClientError> whoami(std::string_view token);
std::expected<std::vector<GhRepoSummary>, GhClientError> list_repos_against(const std::string& api_base,
                                                                            std::string_view token,
                                                                            std::uint32_t page);
std::expected<std::vector<GhRepoSummary>, GhClientError> list_repos(std::string_view token, std::uint32_t page);
std::expected<std::string, GhClientError> exchange_oauth_code_against(const std::string& token_url,
                                                                      std::string_view client_id,
                                                                      std::string_view client_secret,
                                                                      std::string_view code);
std::expected<std::string, GhClientError> exchange_oauth_code(std::string_view client_id,
                                                              std::string_view client_secret, std::string_view code);

// Parsers of GitHub's replies (other keys ignored).
std::expected<GhUser, std::string> parse_user(const tivra_base::Json& j);
std::expected<GhRepoSummary, std::string> parse_repo(const tivra_base::Json& j);

}  // namespace gh_client

namespace app_state {

struct GhAppConfig {
  std::string client_id;
  std::string client_secret;
  std::string slug;
};

// TIVRA_GH_APP_CLIENT_ID, _CLIENT_SECRET, _SLUG; the first missing one
// gives "managed install not configured: <name> is unset".
std::expected<GhAppConfig, std::string> read_gh_app_config();

}  // namespace app_state
