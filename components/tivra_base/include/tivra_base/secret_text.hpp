#pragma once
// The one secret scrubber: every place the program keeps or sends text
// (every log line, the hook's decision log and audit lines, the reviewers'
// and the card writers' prompts, the context brief) passes through
// scrub_secrets, and the tests of whether a text holds a secret (a call
// no reviewer may read, a push the owner must confirm) are holds_a_secret.
// A secret is told from ordinary words by the same rules everywhere:
// - by its name, at any place in a name and in any case (secret_names.hpp):
//   the value of a field, header, query parameter, option or assignment
//   whose name ends in key, token, secret, password, passwd, pwd … 
//   ("DATABASE_PASSWORD=…", "AWS_SECRET_ACCESS_KEY=…", "X-Api-Token: …",
//   "--api-key …", {"client_secret": "…"}), and the credential after an
//   authorization scheme ("Bearer …", "Basic …");
// - by a well-known token's form, keeping the prefix that names its kind:
//   OpenAI and Anthropic "sk-", Stripe "sk_live_"/"rk_live_" (and test),
//   GitHub "ghp_"/"gho_"/"ghu_"/"ghs_"/"ghr_"/"github_pat_", GitLab "glpat-",
//   Slack "xox?-" and "xapp-", Google "AIza" and "ya29.", AWS "AKIA"/"ASIA",
//   npm "npm_", PyPI "pypi-", Hugging Face "hf_", JSON web tokens
//   "eyJ….….…", each with enough random characters after its prefix; and a
//   private key's body between its "-----BEGIN … PRIVATE KEY-----" and
//   "-----END" lines;
// - by where an address or a command carries one: an address's password
//   ("postgres://app:pw@host"), mysql's "-p<pw>", curl's "-u user:pw",
//   "docker login -p pw" and the like (secret_commands.cpp).
// A value that is code is no secret: a call ("getpass.getpass()"), an
// attribute or index ("request.headers.get", "os.environ["), a variable
// ("password = user_password", "connect(password=pw)"), an expansion,
// template or placeholder ("$TOKEN", "{{ pw }}", "<token>", "****"), a word
// of prose or a type ("Basic example", "Token: expired", "token: String"),
// a path, a keyword ("None", "true").
#include <string>
#include <string_view>

namespace tivra_base {

inline constexpr std::string_view kRedactedMark = "[redacted]";

// `text` with every secret replaced by "[redacted]" (or `mark`): a named
// value's value, a scheme's credential, a token's text after its prefix,
// a key's body, an address's password, a command's carried secret.
// Everything else is unchanged.
std::string scrub_secrets(std::string_view text);
std::string scrub_secrets(std::string_view text, std::string_view mark);

// Whether scrub_secrets would change `text`: it holds a secret.
bool holds_a_secret(std::string_view text);

// Whether `text` holds a token of a well-known form, standing alone: one of
// the kinds above by its prefix, with as many characters after it as its
// issuer makes, of its alphabet, random (a digit or a capital among them,
// not words alone), and neither inside a longer word nor a name in a path
// ("/home/u/sk-learn-…/.venv" holds none). A JSON web token is a header
// and a payload ("eyJ…") and a signature. Stricter than holds_a_secret:
// it tells whether a value is a token by its form alone.
bool holds_well_known_token(std::string_view text);

// Whether `text` holds an address with a password in its user part
// ("scheme://user:password@host", "redis://:pw@host"), whatever the
// password is.
bool holds_address_with_password(std::string_view text);

}  // namespace tivra_base
