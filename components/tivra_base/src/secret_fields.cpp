// Secrets known by their names: the credential after an authorization
// scheme, and the value of a field, header, option or assignment whose
// name ends in a word of the table (secret_names.hpp).
#include <array>

#include "secret_scan.hpp"
#include "tivra_base/secret_names.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_base::secret_scan {
namespace {

// Authorization schemes whose next word is the credential.
constexpr std::array<std::string_view, 2> kSchemes{"bearer", "basic"};
// Schemes a field's value may begin with ("Authorization: token …").
constexpr std::array<std::string_view, 5> kFieldSchemes{"bearer", "basic", "token", "bot", "digest"};

// Characters of a credential written after a scheme (base64, base64url,
// JWT dots, URL-encoding).
bool credential_char(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-' || c == '%';
}

std::size_t credential_end(std::string_view text, std::size_t at) {
  while (at < text.size() && credential_char(text[at])) ++at;
  return at;
}

std::size_t past_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// Past a scheme word and the blanks after it at `at` ("Bearer abc" gives
// where "abc" begins), or `at` when no scheme begins there.
std::size_t past_field_scheme(std::string_view text, std::size_t at) {
  for (std::string_view scheme : kFieldSchemes) {
    if (!starts_nocase(text, at, scheme)) continue;
    const std::size_t after = at + scheme.size();
    if (after < text.size() && is_blank(text[after])) return past_blanks(text, after);
  }
  return at;
}

// A scheme's word alone, blanks around it allowed ("Bearer ").
bool is_scheme_word(std::string_view v) {
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  for (std::string_view scheme : kFieldSchemes)
    if (utf8::iequals_ascii(v, scheme)) return true;
  return false;
}

// Where a keyword argument's name stands: after "(" or "," ("connect(user,
// password=pw)"), on its line or one before.
bool after_call_parenthesis_or_comma(std::string_view text, std::size_t lead) {
  while (lead > 0 && (is_blank(text[lead - 1]) || text[lead - 1] == '\n' || text[lead - 1] == '\r')) --lead;
  return lead > 0 && (text[lead - 1] == '(' || text[lead - 1] == ',');
}

// Whether code goes on with the string literal ending at `end` (its
// closing quote): joined to more ("Bearer " + token), or a format or a
// separator (", ".join(parts), "{}".format(x)). The literal is then no
// whole value.
bool literal_goes_on(std::string_view text, std::size_t end) {
  std::size_t at = past_blanks(text, end + 1);
  if (at < text.size() && text[at] == '+') return true;
  for (std::string_view call : {".join(", ".format(", ".concat("})
    if (text.substr(end + 1).starts_with(call)) return true;
  return false;
}

}  // namespace

bool LineQuotes::closes_a_string(std::size_t at) {
  if (at < read_) {  // asked out of order: read its line anew
    const std::size_t line = at == 0 ? std::string_view::npos : text_.rfind('\n', at - 1);
    read_ = line == std::string_view::npos ? 0 : line + 1;
    open_ = 0;
  }
  for (; read_ < at && read_ < text_.size(); ++read_) {
    const char c = text_[read_];
    if (c == '\n') {
      open_ = 0;
    } else if (is_quote(c) && (read_ == 0 || text_[read_ - 1] != '\\')) {
      const bool apostrophe = c == '\'' && read_ > 0 && read_ + 1 < text_.size() && is_letter(text_[read_ - 1]) &&
                              is_letter(text_[read_ + 1]);
      if (open_ == c) open_ = 0;
      else if (open_ == 0 && !apostrophe) open_ = c;
    }
  }
  return at < text_.size() && open_ != 0 && text_[at] == open_;
}

std::optional<Span> scheme_credential_at(std::string_view text, std::size_t at) {
  for (std::string_view scheme : kSchemes) {
    if (!starts_nocase(text, at, scheme)) continue;
    std::size_t p = at + scheme.size();
    if (p < text.size() && is_word_char(text[p])) continue;
    const std::size_t after_name = p;
    if (p < text.size() && (text[p] == ':' || text[p] == '=')) ++p;
    p = past_blanks(text, p);
    if (p == after_name) continue;  // "Bearer" ran straight into something else
    const std::size_t end = credential_end(text, p);
    const bool in_prose = text[after_name] != ':' && text[after_name] != '=';
    if (!credential_is_a_secret(text.substr(p, end - p), in_prose)) return std::nullopt;
    return Span{p, end};
  }
  return std::nullopt;
}

std::optional<FieldValueRead> field_value_at(std::string_view text, std::size_t name, std::size_t dashes,
                                             std::size_t name_end, LineQuotes& quotes) {
  const std::size_t n = text.size();
  const std::size_t lead = name - dashes;
  std::size_t p = name_end;
  // A quoted name: "password": …, ENV['PASSWORD'] = ….
  bool quoted_name = false;
  if (lead > 0 && is_quote(text[lead - 1]) && p < n && text[p] == text[lead - 1]) {
    quoted_name = true;
    ++p;
    if (p < n && text[p] == ']') ++p;
  }
  const std::size_t q = past_blanks(text, p);
  if (q >= n) return std::nullopt;
  const bool blank_before = q > p;
  // Most words are followed by no separator: the name is read only then.
  if (text[q] != '=' && text[q] != ':' && !(dashes > 0 && blank_before)) return std::nullopt;
  const bool query = !quoted_name && lead > 0 && (text[lead - 1] == '?' || text[lead - 1] == '&');
  const FieldValue named = field_names_a_secret(text.substr(name, name_end - name), query);
  if (named == FieldValue::None) return std::nullopt;
  // A shell's expansion of a variable so named ("${GH_TOKEN:0:4}").
  if (lead >= 2 && text[lead - 1] == '{' && text[lead - 2] == '$') return std::nullopt;
  ValueSite site;
  site.random_only = named == FieldValue::Random;
  std::size_t v = q + 1;
  if (text[q] == '=' && !(v < n && text[v] == '=')) {
    if (v < n && text[v] == '>') {  // "=>"
      ++v;
      site.code = true;
    }
    site.code = site.code || blank_before || (!quoted_name && after_call_parenthesis_or_comma(text, lead));
    if (site.code) v = past_blanks(text, v);
    else if (v < n && is_blank(text[v])) return std::nullopt;  // "TOKEN= cmd" sets it to nothing
  } else if (text[q] == ':' && !(v < n && text[v] == ':')) {
    if (v < n && text[v] == '=') {  // ":="
      ++v;
      site.code = true;
    }
    v = past_blanks(text, v);
    site.spaced = true;
    site.code = site.code || quoted_name;
  } else if (dashes > 0 && blank_before) {
    // "--password value"; another option is no value.
    v = q;
    site.spaced = true;
    if (text[v] == '-') return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (v >= n || quotes.closes_a_string(v)) return std::nullopt;
  // "Authorization: Bearer …": the scheme stays, the credential goes.
  if (const std::size_t credential = past_field_scheme(text, v); credential != v) {
    const std::size_t end = credential_end(text, credential);
    return FieldValueRead{{credential, end}, credential_is_a_secret(text.substr(credential, end - credential), false)};
  }
  const Value value = value_at(text, v);
  const std::string_view content = text.substr(value.start, value.end - value.start);
  FieldValueRead read{{value.start, value.end}, false};
  // A name handed on as itself ("token=token", "auth=auth").
  if (!value.quoted && utf8::iequals_ascii(content, text.substr(name, name_end - name))) return read;
  if (value.quoted) {
    if (value.end < n && literal_goes_on(text, value.end)) return read;
    // A scheme alone, or "Basic …" whose credential is read as one.
    if (const std::size_t credential = past_field_scheme(content, 0); credential != 0 || is_scheme_word(content)) {
      const std::size_t end = credential_end(content, credential);
      read.secret = credential != 0 && credential_is_a_secret(content.substr(credential, end - credential), false);
      return read;
    }
  }
  read.secret = value_is_a_secret(content, value.quoted, site);
  return read;
}

}  // namespace tivra_base::secret_scan
