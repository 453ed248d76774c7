#pragma once
// The Slack connector's pieces: the authorization address, the code
// exchange and its reply, scrubbing, and the start-up check of the app's
// client credentials.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connectors::slack {

struct SlackGrant {
  std::string access_token;
  std::optional<std::string> team_name;
};

struct SlackError {
  enum class Kind { Http, Api, Decode, NoUserToken };
  Kind kind = Kind::Http;
  std::string text;
  std::string message() const;
};

enum class ProvisionOutcome { AlreadyPresent, NotBaked };

std::vector<std::string> default_scopes();
// The relay's callback page the phone's sign-in redirects to.
std::string phone_redirect_uri();

std::string build_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                const std::vector<std::string>& scopes, std::string_view state);
std::expected<SlackGrant, SlackError> exchange_code_against(const std::string& api_base, std::string_view client_id,
                                                            std::string_view client_secret, std::string_view code,
                                                            std::string_view redirect_uri);
std::expected<SlackGrant, SlackError> exchange_code(std::string_view client_id, std::string_view client_secret,
                                                    std::string_view code, std::string_view redirect_uri);
std::expected<SlackGrant, SlackError> parse_oauth_response(std::string_view body);
std::string scrub(std::string text, std::string_view secret, std::string_view code);

ProvisionOutcome provision_client_credentials();
// The start-up thread's body: logs the outcome.
void log_client_credentials_check();

}  // namespace connectors::slack
