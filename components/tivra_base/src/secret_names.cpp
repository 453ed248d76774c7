#include "tivra_base/secret_names.hpp"

#include "secret_scan.hpp"

#include <array>
#include <string>
#include <cstddef>

namespace tivra_base {
namespace {

// The key of a sort, a cache, a table's row or a public key is no secret.
constexpr std::string_view kNoSecretKeys =
    "public|publishable|primary|foreign|sort|partition|cache|idempotency|hot|routing|lookup|data|row|unique|map|"
    "dict|group|object|cursor|shard|hash";

constexpr std::array<SecretNameWord, 28> kSecretNameWords{{
    // A token or a key, not a count of them nor a longer word ("MAX_TOKENS",
    // "KEYCHAIN_PATH"; for a field "token_file", "monkey").
    {"token", GatePlace::Anywhere, "[a-z]", FieldPlace::Glued, "", false},
    // Keys a word before marks as secrets, that word glued or not ("APIKEY",
    // "x-goog-api-key", "secretKey", "AWS_SECRET_ACCESS_KEY"); any other
    // key only with a random-looking value.
    {"apikey", GatePlace::None, "", FieldPlace::Glued, "", false},
    {"secretkey", GatePlace::None, "", FieldPlace::Glued, "", false},
    {"privatekey", GatePlace::None, "", FieldPlace::Glued, "", false},
    {"accesskey", GatePlace::None, "", FieldPlace::Glued, "", false},
    {"key", GatePlace::Anywhere, "[a-z]", FieldPlace::AfterBoundary, kNoSecretKeys, true},
    {"secret", GatePlace::Anywhere, "", FieldPlace::Glued, "", false},
    {"password", GatePlace::Anywhere, "", FieldPlace::Glued, "", false},
    {"passwd", GatePlace::Anywhere, "", FieldPlace::Glued, "", false},
    {"passphrase", GatePlace::Anywhere, "", FieldPlace::Glued, "", false},
    {"credential", GatePlace::Anywhere, "", FieldPlace::None, "", false},
    {"cookie", GatePlace::Anywhere, "", FieldPlace::Glued, "", false},
    {"jwt", GatePlace::Anywhere, "", FieldPlace::None, "", false},
    {"bearer", GatePlace::Anywhere, "", FieldPlace::None, "", false},
    {"webhook", GatePlace::Anywhere, "", FieldPlace::None, "", false},
    // An authorisation, not an author ("GIT_AUTHOR_NAME") nor the path of
    // an agent's socket ("SSH_AUTH_SOCK").
    {"auth", GatePlace::Anywhere, "or(?!iz)|_sock", FieldPlace::OwnPart, "", false},
    {"authorization", GatePlace::None, "", FieldPlace::Glued, "", false},
    {"pat", GatePlace::OwnPart, "", FieldPlace::None, "", false},
    {"pass", GatePlace::OwnPart, "", FieldPlace::AfterBoundary, "", false},
    {"dsn", GatePlace::OwnPart, "", FieldPlace::None, "", false},
    {"creds", GatePlace::OwnPart, "", FieldPlace::None, "", false},
    {"pwd", GatePlace::AfterUnderscore, "", FieldPlace::AfterBoundary, "", false},
    // The address of a database or a broker, which carries its password:
    // a field so named is no secret unless its address holds one (the
    // scrubber reads the address itself).
    {"(?:database|db|redis|mongo(?:db)?|postgres(?:ql)?|pg|mysql|mariadb|amqp|rabbitmq|broker)_?ur[il]",
     GatePlace::Anywhere, "[a-z]", FieldPlace::None, "", false},
    {"connection_?string", GatePlace::Anywhere, "", FieldPlace::None, "", false},
    // bundler's credentials for a gem host: the host with "." written "__"
    // and "-" written "___" ("BUNDLE_GITHUB__COM", "BUNDLE_GEM__FURY__IO");
    // not its own dotted settings ("BUNDLE_PATH__SYSTEM", "BUNDLE_LOCAL__RACK",
    // "BUNDLE_BUILD__NOKOGIRI", "BUNDLE_GEM__TEST"), nor one without "__"
    // ("BUNDLE_PATH", "BUNDLE_GEMFILE", "BUNDLE_WITHOUT").
    {"bundle_(?!(?:path|local|build|mirror|ignore_messages)__|gem__(?:github_username|coc|mit|test|ci|linter|"
     "changelog|rubocop)(?![a-z0-9_]))[a-z0-9_]*?[a-z0-9]__+[a-z0-9]",
     GatePlace::NameStart, "", FieldPlace::None, "", false},
    // An OAuth device flow's code.
    {"device_code", GatePlace::None, "", FieldPlace::Glued, "", false},
    // In a URL's query only: "?key=" (Google's API keys) and "&code=" (an
    // OAuth sign-in's code).
    {"key", GatePlace::None, "", FieldPlace::QueryParameter, "", false},
    {"code", GatePlace::None, "", FieldPlace::QueryParameter, "", false},
}};

using secret_scan::is_capital;
using secret_scan::is_digit;
using secret_scan::is_letter;
using secret_scan::is_small;
using secret_scan::to_small;

bool name_separator(char c) { return c == '_' || c == '-' || c == '.'; }

bool ends_with_nocase(std::string_view name, std::string_view word) {
  return name.size() >= word.size() && secret_scan::starts_nocase(name, name.size() - word.size(), word);
}

// Whether the name's letters, its parts' separators left out, end with
// `word`: a word glued to what is before it or not ("x-goog-api-key" ends
// in "apikey").
bool ends_with_glued(std::string_view name, std::string_view word) {
  std::size_t at = name.size();
  for (std::size_t k = word.size(); k > 0; --k) {
    while (at > 0 && name_separator(name[at - 1])) --at;
    if (at == 0 || to_small(name[--at]) != word[k - 1]) return false;
  }
  return true;
}

// Whether a new part of the name begins at `at` (past its start): after
// "_", "-" or ".", or a capital after a small letter or a digit.
bool part_begins_at(std::string_view name, std::size_t at) {
  if (at == 0) return false;
  const char before = name[at - 1];
  return name_separator(before) || (is_capital(name[at]) && (is_small(before) || is_digit(before)));
}

// The part of the name just before the part beginning at `at`, in lower case.
std::string_view part_before(std::string_view name, std::size_t at, std::string& lower) {
  std::size_t end = at;
  if (end > 0 && name_separator(name[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && is_letter(name[begin - 1])) {
    --begin;
    if (part_begins_at(name, begin)) break;
  }
  lower.clear();
  for (std::size_t k = begin; k < end; ++k) lower += to_small(name[k]);
  return lower;
}

}  // namespace

std::span<const SecretNameWord> secret_name_words() { return kSecretNameWords; }

FieldValue field_names_a_secret(std::string_view name, bool query_parameter) {
  std::string lower;
  for (const SecretNameWord& row : kSecretNameWords) {
    if (row.field == FieldPlace::None) continue;
    if (row.field == FieldPlace::Glued) {
      if (ends_with_glued(name, row.word)) return row.field_random ? FieldValue::Random : FieldValue::Any;
      continue;
    }
    if (!ends_with_nocase(name, row.word)) continue;
    const std::size_t at = name.size() - row.word.size();
    switch (row.field) {
      case FieldPlace::None:
      case FieldPlace::Glued: continue;
      case FieldPlace::OwnPart:
        if (at != 0 && !part_begins_at(name, at)) continue;
        break;
      case FieldPlace::AfterBoundary:
        if (!part_begins_at(name, at)) continue;
        break;
      case FieldPlace::QueryParameter:
        if (!query_parameter || at != 0) continue;
        break;
    }
    if (!row.field_not_after.empty() && at > 0 &&
        secret_scan::listed_in(row.field_not_after, part_before(name, at, lower)))
      continue;
    return row.field_random ? FieldValue::Random : FieldValue::Any;
  }
  return FieldValue::None;
}

}  // namespace tivra_base
