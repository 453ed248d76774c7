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

// Whether `text` holds a token of a well-known form, standing alone: one of
// the kinds above by its prefix, with as many characters after it as its
// issuer makes, of its alphabet, random (a digit or a capital among them,
// not words alone), and neither inside a longer word nor a name in a path
// ("/home/u/sk-learn-…/.venv" holds none). A JSON web token is a header
// and a payload ("eyJ…") and a signature. Stricter than scrub_secrets,
// whose field and scheme rules take more away than a log needs to keep:
// this tells whether the text is a credential, not whether a log may show it.
bool holds_well_known_token(std::string_view text);

}  // namespace tivra_base
