// Secrets known by their form: tokens of the issuers' own shapes, a
// private key's body, and the password an address carries.
#include <array>

#include "secret_scan.hpp"

namespace tivra_base::secret_scan {
namespace {

std::size_t token_run(std::string_view text, std::size_t at, bool (*in_run)(char)) {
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

struct TokenShape {
  std::string_view prefix;  // case-sensitive; "?" stands for any ASCII letter
  std::size_t min_rest;     // characters after the prefix, for the scrubber
  bool dots;                // the rest may hold '.', for the scrubber
  // The token's own form, as its issuer makes it: this many characters
  // after the prefix, at least and at most, of this alphabet.
  std::size_t form_min, form_max;
  TokenAlphabet alphabet;
};

constexpr std::array<TokenShape, 21> kTokenShapes{{
    // OpenAI's and Anthropic's keys ("sk-proj-…", "sk-ant-api03-…").
    {"sk-", 16, false, 32, 300, TokenAlphabet::UrlSafe},
    // Stripe's secret and restricted keys, live and test.
    {"sk_live_", 16, false, 24, 247, TokenAlphabet::Base62},
    {"sk_test_", 16, false, 24, 247, TokenAlphabet::Base62},
    {"rk_live_", 16, false, 24, 247, TokenAlphabet::Base62},
    {"rk_test_", 16, false, 24, 247, TokenAlphabet::Base62},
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
    // PyPI's and Hugging Face's tokens.
    {"pypi-", 50, false, 50, 300, TokenAlphabet::UrlSafe},
    {"hf_", 30, false, 34, 34, TokenAlphabet::Base62},
}};

bool token_char(char c) { return is_word_char(c); }
bool dotted_token_char(char c) { return is_word_char(c) || c == '.'; }

bool prefix_at(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    const char c = text[at + k];
    if (prefix[k] == '?' ? !is_letter(c) : c != prefix[k]) return false;
  }
  return true;
}

// A digit or a capital among the characters: a token is random, words
// alone are none ("sk-learn-experiments").
bool random_between(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k)
    if (is_capital(text[k]) || is_digit(text[k])) return true;
  return false;
}

bool in_token_alphabet(char c, TokenAlphabet alphabet) {
  switch (alphabet) {
    case TokenAlphabet::UpperDigits: return is_capital(c) || is_digit(c);
    case TokenAlphabet::Base62: return is_alnum(c);
    case TokenAlphabet::Base62Under: return is_alnum(c) || c == '_';
    case TokenAlphabet::UrlSafe: return is_word_char(c);
    case TokenAlphabet::UrlSafeDots: return is_word_char(c) || c == '.';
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
  return !is_word_char(before) && before != '.';
}

// Whether the token ending at `end` stands alone: what follows continues
// no word and no path (a "." only where it ends a sentence, not a name).
bool token_may_end(std::string_view text, std::size_t end) {
  if (end >= text.size()) return true;
  const char after = text[end];
  if (after == '.') return end + 1 >= text.size() || !is_word_char(text[end + 1]);
  return !is_word_char(after) && after != '/';
}

// A JSON web token at `at`: a header and a payload, each a JSON object in
// base64url ("eyJ…"), and a signature, joined by dots.
bool json_web_token_at(std::string_view text, std::size_t at) {
  if (text.compare(at, 3, "eyJ") != 0) return false;
  std::size_t end = token_run(text, at, dotted_token_char);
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

// Where an address's authority ends.
bool ends_an_authority(char c) {
  return c == '/' || c == '?' || c == '#' || is_blank(c) || c == '\n' || c == '\r' || is_quote(c) || c == '<' ||
         c == '>' || c == '`' || c == '\\' || c == ')' || c == ',' || c == ';';
}

bool base64_char(char c) { return is_alnum(c) || c == '+' || c == '/' || c == '='; }

// Whether a key's body follows its "-----BEGIN" line at `at`: a line break
// (or one written "\\n" in a quoted text), a diff's mark or an indent, and
// base64 or the header of an encrypted key. Code that names the line
// (_SK_START = b"-----BEGIN OPENSSH PRIVATE KEY-----") holds no key.
bool key_body_follows(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '\r') ++at;
  if (text.compare(at, 1, "\n") == 0) ++at;
  else if (text.compare(at, 2, "\\n") == 0) at += 2;
  else return false;
  while (at < text.size() && (text[at] == '+' || text[at] == '-' || is_blank(text[at]))) ++at;
  if (text.compare(at, 10, "Proc-Type:") == 0) return true;
  std::size_t end = at;
  while (end < text.size() && base64_char(text[end])) ++end;
  return end - at >= 16;
}

}  // namespace

std::size_t token_shape_end(std::string_view text, std::size_t at, std::size_t& keep) {
  for (const auto& shape : kTokenShapes) {
    if (!prefix_at(text, at, shape.prefix)) continue;
    const std::size_t rest = at + shape.prefix.size();
    const std::size_t end = token_run(text, rest, shape.dots ? dotted_token_char : token_char);
    if (end - rest < shape.min_rest || !random_between(text, rest, end)) continue;
    keep = shape.prefix.size();
    return end;
  }
  // A JSON web token: three base64url parts, the first a JSON object.
  if (text.compare(at, 3, "eyJ") == 0) {
    const std::size_t end = token_run(text, at, dotted_token_char);
    std::size_t dots = 0;
    for (std::size_t k = at; k < end; ++k) dots += text[k] == '.';
    if (dots >= 2 && end - at >= 20) {
      keep = 0;
      return end;
    }
  }
  return 0;
}

bool well_known_token_at(std::string_view text, std::size_t at) {
  if (!token_may_begin(text, at)) return false;
  if (json_web_token_at(text, at)) return true;
  for (const auto& shape : kTokenShapes) {
    if (!prefix_at(text, at, shape.prefix)) continue;
    const std::size_t rest = at + shape.prefix.size();
    std::size_t end = rest;
    while (end < text.size() && in_token_alphabet(text[end], shape.alphabet)) ++end;
    while (shape.alphabet == TokenAlphabet::UrlSafeDots && end > rest && text[end - 1] == '.') --end;
    const std::size_t length = end - rest;
    if (random_between(text, rest, end) && length >= shape.form_min && length <= shape.form_max &&
        token_may_end(text, end))
      return true;
  }
  return false;
}

std::optional<Span> private_key_body_at(std::string_view text, std::size_t at) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  if (text.compare(at, kBegin.size(), kBegin) != 0) return std::nullopt;
  // "RSA PRIVATE KEY", "OPENSSH PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
  // "PGP PRIVATE KEY BLOCK": capitals, digits and blanks to the dashes.
  std::size_t label_end = at + kBegin.size();
  auto in_label = [](char c) { return is_capital(c) || is_digit(c) || c == ' '; };
  while (label_end < text.size() && in_label(text[label_end])) ++label_end;
  const std::string_view label = text.substr(at + kBegin.size(), label_end - at - kBegin.size());
  if (label.find("PRIVATE KEY") == std::string_view::npos || text.compare(label_end, kDashes.size(), kDashes) != 0)
    return std::nullopt;
  const std::size_t body = label_end + kDashes.size();
  if (!key_body_follows(text, body)) return std::nullopt;
  const std::size_t end = text.find("-----END", body);
  return Span{body, end == std::string_view::npos ? text.size() : end};
}

std::optional<Span> address_password_at(std::string_view text, std::size_t at, std::size_t& authority_end) {
  // A scheme: a letter, then letters, digits, "+", "-" or ".".
  if (at >= text.size() || !is_letter(text[at])) return std::nullopt;
  std::size_t p = at + 1;
  while (p < text.size() && (is_alnum(text[p]) || text[p] == '+' || text[p] == '-' || text[p] == '.')) ++p;
  if (text.compare(p, 3, "://") != 0) return std::nullopt;
  const std::size_t start = p + 3;
  std::size_t end = start;
  while (end < text.size() && !ends_an_authority(text[end])) ++end;
  authority_end = end;
  const std::string_view authority = text.substr(start, end - start);
  const std::size_t user_end = authority.rfind('@');
  if (user_end == std::string_view::npos) return std::nullopt;
  const std::size_t colon = authority.substr(0, user_end).find(':');
  if (colon == std::string_view::npos || colon + 1 >= user_end) return std::nullopt;
  return Span{start + colon + 1, start + user_end};
}

}  // namespace tivra_base::secret_scan
