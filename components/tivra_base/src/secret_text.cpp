#include "tivra_base/secret_text.hpp"

#include <array>
#include <cstddef>

namespace tivra_base {
namespace {

char scrub_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool scrub_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// A character that continues a name or a token word.
bool scrub_word_char(char c) { return scrub_alnum(c) || c == '_' || c == '-'; }
bool scrub_blank(char c) { return c == ' ' || c == '\t'; }
// Characters of a credential written after a scheme (base64, base64url,
// JWT dots, URL-encoding).
bool scrub_credential_char(char c) {
  return scrub_alnum(c) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-' ||
         c == '%';
}
// Where an unquoted field value ends.
bool scrub_value_end(char c) {
  return scrub_blank(c) || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ',' || c == ';' || c == '&' ||
         c == ')' || c == ']' || c == '}' || c == '>' || c == '<';
}

bool scrub_starts_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (scrub_lower(text[at + k]) != word[k]) return false;
  return true;
}

std::size_t scrub_run(std::string_view text, std::size_t at, bool (*in_run)(char)) {
  std::size_t end = at;
  while (end < text.size() && in_run(text[end])) ++end;
  return end;
}

// The characters a token's text after its prefix is made of.
enum class TokenAlphabet {
  Base62,       // A-Z a-z 0-9
  Base62Under,  // and "_"
  UrlSafe,      // and "_" and "-"
  UrlSafeDots,  // and "_", "-" and "."
  UpperDigits,  // A-Z 0-9
};

struct ScrubTokenShape {
  std::string_view prefix;  // case-sensitive; "?" stands for any ASCII letter
  std::size_t min_rest;     // characters after the prefix, for the log
  bool dots;                // the rest may hold '.', for the log
  // The token's own form, as its issuer makes it: this many characters
  // after the prefix, at least and at most, of this alphabet.
  std::size_t form_min, form_max;
  TokenAlphabet alphabet;
};

constexpr std::array<ScrubTokenShape, 15> kTokenShapes{{
    // OpenAI's and Anthropic's keys ("sk-proj-…", "sk-ant-api03-…").
    {"sk-", 16, false, 32, 300, TokenAlphabet::UrlSafe},
    // GitHub: 36 characters today, up to 255 in all.
    {"ghp_", 20, false, 36, 251, TokenAlphabet::Base62},
    {"gho_", 20, false, 36, 251, TokenAlphabet::Base62},
    {"ghu_", 20, false, 36, 251, TokenAlphabet::Base62},
    {"ghs_", 20, false, 36, 251, TokenAlphabet::Base62},
    {"ghr_", 20, false, 36, 251, TokenAlphabet::Base62},
    {"github_pat_", 20, false, 70, 244, TokenAlphabet::Base62Under},
    // Slack.
    {"xox?-", 10, false, 20, 300, TokenAlphabet::UrlSafe},
    {"xapp-", 10, false, 20, 300, TokenAlphabet::UrlSafe},
    // Google's API keys and OAuth access tokens.
    {"AIza", 20, false, 35, 35, TokenAlphabet::UrlSafe},
    {"ya29.", 20, true, 30, 4096, TokenAlphabet::UrlSafeDots},
    {"glpat-", 16, false, 20, 300, TokenAlphabet::UrlSafeDots},
    // AWS access keys.
    {"AKIA", 16, false, 16, 16, TokenAlphabet::UpperDigits},
    {"ASIA", 16, false, 16, 16, TokenAlphabet::UpperDigits},
    {"npm_", 36, false, 36, 36, TokenAlphabet::Base62},
}};

bool scrub_token_char(char c) { return scrub_word_char(c); }
bool scrub_dotted_char(char c) { return scrub_word_char(c) || c == '.'; }

bool scrub_prefix_at(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    const char c = text[at + k];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (prefix[k] == '?' ? !letter : c != prefix[k]) return false;
  }
  return true;
}

// A well-known token shape at `at`: the end of the token, or 0.
std::size_t scrub_token_shape_end(std::string_view text, std::size_t at, std::size_t& keep) {
  for (const auto& shape : kTokenShapes) {
    if (!scrub_prefix_at(text, at, shape.prefix)) continue;
    const std::size_t rest = at + shape.prefix.size();
    const std::size_t end = scrub_run(text, rest, shape.dots ? scrub_dotted_char : scrub_token_char);
    if (end - rest < shape.min_rest) continue;
    keep = shape.prefix.size();
    return end;
  }
  // A JSON web token: three base64url parts, the first a JSON object.
  if (text.compare(at, 3, "eyJ") == 0) {
    const std::size_t end = scrub_run(text, at, scrub_dotted_char);
    std::size_t dots = 0;
    for (std::size_t k = at; k < end; ++k) dots += text[k] == '.';
    if (dots >= 2 && end - at >= 20) {
      keep = 0;
      return end;
    }
  }
  return 0;
}

// Authorization schemes whose next word is the credential.
constexpr std::array<std::string_view, 2> kSchemes{"bearer", "basic"};
// Schemes accepted inside an authorization field's value.
constexpr std::array<std::string_view, 4> kFieldSchemes{"bearer", "basic", "token", "bot"};

// "<scheme> <credential>": the credential's [start, end), or nothing.
bool scrub_scheme_credential(std::string_view text, std::size_t at, std::size_t& start, std::size_t& end) {
  for (auto scheme : kSchemes) {
    if (!scrub_starts_nocase(text, at, scheme)) continue;
    std::size_t p = at + scheme.size();
    if (p < text.size() && scrub_word_char(text[p])) continue;
    const std::size_t after_name = p;
    if (p < text.size() && (text[p] == ':' || text[p] == '=')) ++p;
    while (p < text.size() && scrub_blank(text[p])) ++p;
    if (p == after_name) continue;  // "Bearer" ran straight into something else
    const std::size_t e = scrub_run(text, p, scrub_credential_char);
    if (e - p < 6) continue;
    start = p;
    end = e;
    return true;
  }
  return false;
}

struct ScrubSecretName {
  std::string_view name;  // lower case
  bool query_only;        // only as "?name=" or "&name="
};

constexpr std::array<ScrubSecretName, 22> kSecretNames{{
    {"proxy-authorization", false}, {"authorization", false}, {"access_token", false}, {"refresh_token", false},
    {"id_token", false},            {"identity_token", false}, {"client_secret", false}, {"x-goog-api-key", false},
    {"xi-api-key", false},          {"x-api-key", false},      {"api_key", false},       {"api-key", false},
    {"apikey", false},              {"device_code", false},    {"password", false},      {"passwd", false},
    {"access-token", false},        {"secret_key", false},     {"private_key", false},   {"token", false},
    {"key", true},                  {"code", true},
}};

// A secret-named field at `at`: the value's [start, end), or nothing.
bool scrub_field_value(std::string_view text, std::size_t at, std::size_t& start, std::size_t& end) {
  for (const auto& secret : kSecretNames) {
    if (!scrub_starts_nocase(text, at, secret.name)) continue;
    if (secret.query_only && (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&'))) continue;
    std::size_t p = at + secret.name.size();
    if (p < text.size() && scrub_word_char(text[p])) continue;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;  // the end of a quoted JSON name
    while (p < text.size() && scrub_blank(text[p])) ++p;
    if (p >= text.size() || (text[p] != ':' && text[p] != '=')) continue;
    if (secret.query_only && text[p] != '=') continue;
    ++p;
    while (p < text.size() && scrub_blank(text[p])) ++p;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
      const char quote = text[p++];
      std::size_t e = p;
      while (e < text.size() && text[e] != quote && text[e] != '\n') ++e;
      if (e == p) continue;
      start = p;
      end = e;
      return true;
    }
    // "Authorization: Bearer <credential>" keeps the scheme word.
    for (auto scheme : kFieldSchemes) {
      if (!scrub_starts_nocase(text, p, scheme)) continue;
      std::size_t q = p + scheme.size();
      if (q >= text.size() || !scrub_blank(text[q])) continue;
      while (q < text.size() && scrub_blank(text[q])) ++q;
      p = q;
      break;
    }
    std::size_t e = p;
    while (e < text.size() && !scrub_value_end(text[e])) ++e;
    if (e == p) continue;
    start = p;
    end = e;
    return true;
  }
  return false;
}

// Where a word of `text` may begin: its start, or after a character that
// continues no word.
bool scrub_word_start(std::string_view text, std::size_t i) {
  return (i == 0 || !scrub_word_char(text[i - 1])) && scrub_alnum(text[i]);
}

// The next credential from `i` on: the span scrub_secrets replaces, and
// `i` past it; false when the text holds no more.
bool next_credential(std::string_view text, std::size_t& i, std::size_t& start, std::size_t& end) {
  while (i < text.size()) {
    if (!scrub_word_start(text, i)) {
      ++i;
      continue;
    }
    std::size_t keep = 0;
    if (const std::size_t token_end = scrub_token_shape_end(text, i, keep); token_end != 0) {
      start = i + keep;
      end = token_end;
    } else if (!scrub_scheme_credential(text, i, start, end) && !scrub_field_value(text, i, start, end)) {
      ++i;
      continue;
    }
    i = end;
    return true;
  }
  return false;
}

bool in_token_alphabet(char c, TokenAlphabet alphabet) {
  const bool upper_or_digit = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  switch (alphabet) {
    case TokenAlphabet::UpperDigits: return upper_or_digit;
    case TokenAlphabet::Base62: return scrub_alnum(c);
    case TokenAlphabet::Base62Under: return scrub_alnum(c) || c == '_';
    case TokenAlphabet::UrlSafe: return scrub_word_char(c);
    case TokenAlphabet::UrlSafeDots: return scrub_word_char(c) || c == '.';
  }
  return false;
}

// Where a token standing alone may begin: the text's start, or after a
// character that continues no word, no name of a file ("."), and no path
// ("/", unless it ends an address's "//": "https://ghp_…@github.com").
bool token_may_begin(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  if (before == '/') return at >= 2 && text[at - 2] == '/';
  return !scrub_word_char(before) && before != '.';
}

// Whether the token ending at `end` stands alone: what follows continues
// no word and no path (a "." only where it ends a sentence, not a name).
bool token_may_end(std::string_view text, std::size_t end) {
  if (end >= text.size()) return true;
  const char after = text[end];
  if (after == '.') return end + 1 >= text.size() || !scrub_word_char(text[end + 1]);
  return !scrub_word_char(after) && after != '/';
}

// A JSON web token at `at`: a header and a payload, each a JSON object in
// base64url ("eyJ…"), and a signature, joined by dots.
bool json_web_token_at(std::string_view text, std::size_t at) {
  if (text.compare(at, 3, "eyJ") != 0) return false;
  std::size_t end = scrub_run(text, at, scrub_dotted_char);
  while (end > at && text[end - 1] == '.') --end;
  const std::string_view token = text.substr(at, end - at);
  const std::size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos || first_dot < 10) return false;
  const std::size_t second_dot = token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) return false;
  const std::string_view payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
  return payload.starts_with("eyJ") && payload.size() >= 10 && second_dot + 1 < token.size() &&
         token_may_end(text, end);
}

// A token of a well-known form standing alone at `at`.
bool well_known_token_at(std::string_view text, std::size_t at) {
  if (!token_may_begin(text, at)) return false;
  if (json_web_token_at(text, at)) return true;
  for (const auto& shape : kTokenShapes) {
    if (!scrub_prefix_at(text, at, shape.prefix)) continue;
    const std::size_t rest = at + shape.prefix.size();
    std::size_t end = rest;
    bool random = false;  // a digit or a capital: not words alone
    while (end < text.size() && in_token_alphabet(text[end], shape.alphabet)) {
      random = random || (text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= '0' && text[end] <= '9');
      ++end;
    }
    while (shape.alphabet == TokenAlphabet::UrlSafeDots && end > rest && text[end - 1] == '.') --end;
    const std::size_t length = end - rest;
    if (random && length >= shape.form_min && length <= shape.form_max && token_may_end(text, end)) return true;
  }
  return false;
}

}  // namespace

bool holds_well_known_token(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (scrub_alnum(text[at]) && well_known_token_at(text, at)) return true;
  }
  return false;
}

std::string scrub_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t i = 0, start = 0, end = 0;
  while (next_credential(text, i, start, end)) {
    out.append(text.substr(copied, start - copied));
    out.append(kRedactedMark);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tivra_base
