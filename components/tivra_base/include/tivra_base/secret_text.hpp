#pragma once
// Texts from outside (a relay's or a provider's reply, an error that
// quotes a request) may echo the credential the request carried. Every
// log line passes through scrub_secrets before it is written (log_line and
// the persistence log), so no such text can put a token into a log,
// whichever endpoint it came from.
#include <string>
#include <string_view>

namespace tivra_base {

inline constexpr std::string_view kRedactedMark = "[redacted]";

// `text` with credential values replaced by "[redacted]":
// - the credential after an authorization scheme ("Bearer …", "Basic …"),
//   with or without an "Authorization:" name before it;
// - the value of a secret-named field, as a header, query parameter,
//   form field or JSON member: authorization, access_token, refresh_token,
//   id_token, identity_token, token, client_secret, password, api_key and
//   its spellings, x-goog-api-key, xi-api-key, device_code, and `key` or
//   `code` as query parameters;
// - words shaped like well-known tokens, keeping the prefix that names the
//   kind: OpenAI and Anthropic "sk-", GitHub "ghp_"/"gho_"/"ghu_"/"ghs_"/
//   "ghr_"/"github_pat_", GitLab "glpat-", Slack "xox?-" and "xapp-", Google
//   "AIza" and "ya29.", AWS "AKIA"/"ASIA", npm "npm_", JSON web tokens
//   "eyJ….….…"; each with enough characters after its prefix to be one.
// Everything else is unchanged.
std::string scrub_secrets(std::string_view text);

// Whether `text` holds anything scrub_secrets replaces: a text holding one
// holds a credential, whatever it is called.
bool holds_credential(std::string_view text);

}  // namespace tivra_base
