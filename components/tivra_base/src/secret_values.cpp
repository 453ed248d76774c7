// Which values are secrets and which are code: a literal after a name that
// marks a secret is one; a call, an attribute, a variable, an expansion, a
// placeholder or a word of prose there is not.
#include <array>
#include <string>

#include "secret_scan.hpp"
#include "tivra_base/secret_names.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_base::secret_scan {
namespace {

// A random-looking value: a digit, a capital past the first letter with a
// small letter too, or a character beyond a name's ("django-insecure-4f9a",
// "AbCdEf", "k+/="; not "theme", "app-settings" or "SOME_NAME").
bool looks_random(std::string_view v) {
  bool small = false, late_capital = false;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const char c = v[k];
    if (is_digit(c)) return true;
    if (!is_letter(c) && !is_name_char(c) && c != ':' && c != '/' && c != ' ') return true;
    small = small || is_small(c);
    late_capital = late_capital || (k > 0 && is_capital(c));
  }
  return small && late_capital;
}

// A mask standing for a value: "****", "xxxx", "...", "…".
bool is_mask(std::string_view v) {
  constexpr std::string_view kEllipsis = "\u2026";
  std::string rest;
  bool ellipsis = false;
  for (std::size_t k = 0; k < v.size();) {
    if (v.substr(k).starts_with(kEllipsis)) {
      ellipsis = true;
      k += kEllipsis.size();
    } else {
      rest += v[k++];
    }
  }
  if (rest.find_first_not_of("*xX.#-") != std::string::npos) return false;
  return ellipsis || rest.size() >= 3;
}

// Where an unquoted value ends.
bool ends_a_value(char c) {
  return is_blank(c) || c == '\n' || c == '\r' || is_quote(c) || c == ',' || c == ';' || c == '&' || c == ')' ||
         c == ']' || c == '}' || c == '>' || c == '<' || c == '`' || c == '|';
}

bool starts_identifier(char c) { return is_letter(c) || c == '_'; }
bool continues_identifier(char c) { return is_alnum(c) || c == '_'; }

// The end of the identifier at `at`, or `at` when none begins there.
std::size_t identifier_end(std::string_view v, std::size_t at) {
  if (at >= v.size() || !starts_identifier(v[at])) return at;
  ++at;
  while (at < v.size() && continues_identifier(v[at])) ++at;
  return at;
}

// A name of words joined by "_", without digits: a constant's or a
// variable's ("FG_DEFAULT", "default_token").
bool is_snake_name(std::string_view v) {
  if (v.empty() || identifier_end(v, 0) != v.size() || v.find('_') == std::string_view::npos) return false;
  for (char c : v)
    if (is_digit(c)) return false;
  return true;
}

// An identifier and then an attribute, an index or a member:
// "request.headers", "os.environ[", "self->token", "Config::KEY".
bool is_expression(std::string_view v) {
  const std::size_t at = identifier_end(v, 0);
  if (at == 0 || at == v.size()) return false;
  const std::string_view rest = v.substr(at);
  if (rest.front() == '[') return true;
  for (std::string_view op : {".", "->", "::"})
    if (rest.starts_with(op)) return identifier_end(rest, op.size()) > op.size();
  return false;
}

std::string_view without_end_punctuation(std::string_view w, std::string_view punctuation) {
  while (!w.empty() && punctuation.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
  while (!w.empty() && punctuation.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
  return w;
}

// A word of prose or a type's name: letters only, no longer than a long
// word, its capitals at its start, in an acronym written whole or each
// starting a part of the name ("Expired", "TOKEN", "SecretString").
bool is_prose_word(std::string_view w) {
  while (!w.empty() && std::string_view(".,;:!?").find(w.back()) != std::string_view::npos) w.remove_suffix(1);
  if (w.empty() || w.size() > 15) return false;
  bool all_capitals = true;
  for (char c : w) {
    if (!is_letter(c)) return false;
    all_capitals = all_capitals && is_capital(c);
  }
  if (all_capitals) return true;
  for (std::size_t k = 1; k < w.size(); ++k)
    if (is_capital(w[k]) && (k + 1 >= w.size() || !is_small(w[k + 1]))) return false;
  return true;
}

// A word of a sentence: letters, with an apostrophe or a hyphen inside.
bool is_sentence_word(std::string_view w) {
  if (w.empty() || w.size() > 20 || !is_letter(w.front()) || !is_letter(w.back())) return false;
  for (char c : w)
    if (!is_letter(c) && c != '\'' && c != '-') return false;
  return true;
}

// Two words or more, each of prose: "The token has expired."
bool is_prose_sentence(std::string_view v) {
  std::size_t words = 0;
  while (!v.empty()) {
    std::size_t at = 0;
    while (at < v.size() && is_blank(v[at])) ++at;
    std::size_t end = at;
    while (end < v.size() && !is_blank(v[end])) ++end;
    const std::string_view word = without_end_punctuation(v.substr(at, end - at), "\"'()[],.;:!?");
    if (!word.empty()) {
      if (!is_sentence_word(word)) return false;
      ++words;
    }
    v.remove_prefix(end);
  }
  return words >= 2;
}

bool is_keyword(std::string_view v) {
  constexpr std::array<std::string_view, 10> kKeywords{"null", "nil",  "none", "true", "false",
                                                       "undefined", "yes", "no", "on", "off"};
  for (std::string_view k : kKeywords)
    if (utf8::iequals_ascii(v, k)) return true;
  return false;
}

bool is_path(std::string_view v) {
  return v.starts_with('/') || v.starts_with("~/") || v.starts_with("./") || v.starts_with("../");
}

// Whether the value is a name ending in a word of the table, as its own
// part, rather than a secret: a variable or a setting holding one
// ("user_password", "API_KEY", "accessToken", "settings.api_key"; not
// "supersecret").
bool names_a_secret(std::string_view v) {
  for (char c : v)
    if (!is_name_char(c)) return false;
  std::size_t part = v.size();
  while (part > 0) {
    const char before = v[part - 1];
    if (before == '_' || before == '-' || before == '.') break;
    if (part < v.size() && is_capital(v[part]) && (is_small(before) || is_digit(before))) break;
    --part;
  }
  if (part == 0) return false;
  const std::string_view last = v.substr(part);
  for (const SecretNameWord& row : secret_name_words())
    if (row.field != FieldPlace::None && utf8::iequals_ascii(last, row.word)) return true;
  return false;
}

// A word as a token is written, in code where a variable's name would
// stand (a Makefile's "API_KEY = abc123def456"): as long as a short
// password, of a token's characters, letters and digits mixed. No name,
// number or expression ("user_password", "60", "1*tchar", "-1").
bool is_token_like(std::string_view v) {
  bool letter = false, digit = false;
  for (char c : v) {
    if (!is_word_char(c) && c != '+' && c != '/' && c != '=' && c != '.') return false;
    letter = letter || is_letter(c);
    digit = digit || is_digit(c);
  }
  return v.size() >= 8 && letter && digit;
}

// A number, a version, a date, a time, an address or an object id:
// digits and separators ("1.3.6.1.5", "2024-01-31", "10.0.0.1", "12:30").
bool is_numeric(std::string_view v) {
  bool separator = false;
  for (char c : v) {
    if (c == '.' || c == '-' || c == ':') separator = true;
    else if (!is_digit(c)) return false;
  }
  return separator;
}

// A dotted name without digits: a module, a setting or a message's key
// ("http.cookies", "errors.token.invalid").
bool is_dotted_name(std::string_view v) {
  if (v.find('.') == std::string_view::npos) return false;
  for (std::string_view rest = v; !rest.empty();) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_letter(c) && c != '_') return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return true;
}

// Letters and digits are what a secret is made of: none among the bytes
// ("🍪", "-", "'") holds none.
bool holds_alnum(std::string_view v) {
  for (char c : v)
    if (is_alnum(c)) return true;
  return false;
}

// Words joined by "-", "/", "." or "_", each of prose: "DTD-related",
// "username/password".
bool is_prose_compound(std::string_view v) {
  std::size_t parts = 0;
  for (std::string_view rest = v; !rest.empty();) {
    const std::size_t cut = rest.find_first_of("-/._");
    if (cut == 0 || !is_prose_word(rest.substr(0, cut))) return false;
    ++parts;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return parts > 0;
}

}  // namespace

Value value_at(std::string_view text, std::size_t at) {
  // A string literal's prefix (Python's f"…", r'…', b"…", rb"…").
  std::size_t quote = at;
  constexpr std::string_view kStringPrefixes = "fFrRbBuU";
  while (quote < text.size() && quote - at < 2 && kStringPrefixes.find(text[quote]) != std::string_view::npos) ++quote;
  if (quote < text.size() && is_quote(text[quote])) {
    const char q = text[quote];
    std::size_t end = quote + 1;
    while (end < text.size() && text[end] != q && text[end] != '\n') {
      if (text[end] == '\\' && end + 1 < text.size() && text[end + 1] != '\n') ++end;
      ++end;
    }
    return Value{quote + 1, end, true};
  }
  std::size_t end = at;
  // "r->token" is one value.
  while (end < text.size() && (!ends_a_value(text[end]) || (text[end] == '>' && end > at && text[end - 1] == '-')))
    ++end;
  // A backslash escaping the quote that ends the value belongs to the
  // quoted text around it ("…\"X-Api-Token: abc\"…").
  while (end > at && end < text.size() && is_quote(text[end]) && text[end - 1] == '\\') --end;
  return Value{at, end, false};
}

bool is_placeholder(std::string_view v) {
  if (v.empty()) return false;
  // An expansion, a template, a file to read, a tag, an alias or a symbol.
  // A query's parameter ("?1"), a colour or an anchor ("#cccccc").
  if (std::string_view("$%{<!*@:?#").find(v.front()) != std::string_view::npos) return true;
  for (std::string_view marker : {"${", "{{", "$(", "#{", "%s", "%(", "[redacted]", "[REDACTED]", "<redacted>"})
    if (v.find(marker) != std::string_view::npos) return true;
  for (std::size_t k = 0; k + 1 < v.size(); ++k)
    if (v[k] == '$' && (starts_identifier(v[k + 1]) || v[k + 1] == '{' || v[k + 1] == '(')) return true;
  if (const auto open = v.find('{'); open != std::string_view::npos && v.find('}', open) != std::string_view::npos)
    return true;
  if (is_mask(v)) return true;
  // "your-token", "YOUR_API_KEY_HERE".
  if (starts_nocase(v, 0, "your")) return true;
  // The name written where its value goes ("password", "token").
  constexpr std::array<std::string_view, 5> kNamesAsValues{"password", "passwd", "pass", "token", "key"};
  for (std::string_view w : kNamesAsValues)
    if (utf8::iequals_ascii(v, w)) return true;
  return false;
}

bool value_is_a_secret(std::string_view value, bool quoted, ValueSite site) {
  if (!holds_alnum(value) || is_placeholder(value) || names_a_secret(value) || is_keyword(value) ||
      is_path(value) || is_numeric(value))
    return false;
  if (site.random_only && !looks_random(value)) return false;
  if (quoted) return !is_prose_sentence(value) && !is_dotted_name(value);
  // A call, a list or a lambda ("[&]"), an attribute or an index.
  if (value.front() == '[' || value.find('(') != std::string_view::npos || is_expression(value)) return false;
  // Code writes its literals quoted: a bare word there is a variable, a
  // number or an expression, unless it is written as a token is.
  if (site.code && !is_token_like(value)) return false;
  // A word of prose, a type's or a constant's name ("expired", "String",
  // "FG_DEFAULT").
  if (site.spaced && (is_prose_word(value) || is_dotted_name(value) || is_snake_name(value)))
    return false;
  return true;
}

bool credential_is_a_secret(std::string_view word, bool in_prose) {
  std::string_view bare = word;
  while (!bare.empty() && bare.back() == '=') bare.remove_suffix(1);
  if (word.size() < 6 || is_placeholder(word) || names_a_secret(word) || is_prose_word(bare)) return false;
  return !in_prose || !is_prose_compound(bare);
}

}  // namespace tivra_base::secret_scan
