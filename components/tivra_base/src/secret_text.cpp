#include "tivra_base/secret_text.hpp"

#include <algorithm>

#include "secret_scan.hpp"

namespace tivra_base {
namespace secret_scan {

std::vector<Span> Spans::merged() const {
  std::vector<Span> sorted = spans_;
  std::sort(sorted.begin(), sorted.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> out;
  for (const Span& s : sorted) {
    if (!out.empty() && s.start <= out.back().end) out.back().end = std::max(out.back().end, s.end);
    else out.push_back(s);
  }
  return out;
}

}  // namespace secret_scan

namespace {

using namespace secret_scan;

// Every secret of `text`, left to right, in one pass: at each word a
// token's form, an address's password and a scheme's credential; at each
// name a field named like a secret and a program that carries one.
void find_secrets(std::string_view text, Spans& spans) {
  const std::size_t n = text.size();
  LineQuotes quotes(text);
  // Names within a value read as no secret are that value's words, not
  // names of their own: each part of the text is read as a value once.
  std::size_t names_from = 0;
  std::size_t i = 0;
  while (i < n && !spans.done()) {
    const char c = text[i];
    if (c == '-') {
      if (auto body = private_key_body_at(text, i); body && body->end > body->start) {
        spans.add(body->start, body->end);
        i = body->end;
        continue;
      }
      ++i;
      continue;
    }
    if (!is_alnum(c) && c != '_') {
      ++i;
      continue;
    }
    if (is_alnum(c) && (i == 0 || !is_word_char(text[i - 1]))) {
      std::size_t keep = 0;
      if (const std::size_t end = token_shape_end(text, i, keep); end != 0) {
        spans.add(i + keep, end);
        i = end;
        continue;
      }
      // An address's scheme begins after no character of a scheme.
      std::size_t authority_end = 0;
      const bool scheme_start = i == 0 || (text[i - 1] != '.' && text[i - 1] != '+');
      if (auto password = scheme_start ? address_password_at(text, i, authority_end) : std::nullopt) {
        if (!is_placeholder(text.substr(password->start, password->end - password->start)))
          spans.add(password->start, password->end);
        // Its user and password are no names ("x-access-token:…@"), though
        // a token may stand for its user ("https://ghp_…:x-oauth-basic@").
        names_from = authority_end;
      }
      if (auto credential = scheme_credential_at(text, i)) {
        spans.add(credential->start, credential->end);
        i = credential->end;
        continue;
      }
    }
    // A name begins here, after the dashes of an option ("--api-key").
    std::size_t lead = i;
    while (lead > 0 && i - lead < 3 && text[lead - 1] == '-') --lead;
    if (i >= names_from && i - lead <= 2 && (lead == 0 || !is_name_char(text[lead - 1]))) {
      std::size_t name_end = i;
      while (name_end < n && is_name_char(text[name_end])) ++name_end;
      if (auto read = field_value_at(text, i, i - lead, name_end, quotes)) {
        if (read->secret) {
          spans.add(read->value.start, read->value.end);
          i = std::max(read->value.end, i + 1);
          continue;
        }
        names_from = read->value.end;
      }
      if (lead == i) carried_by_command(text, i, name_end, spans);
    }
    ++i;
  }
}

}  // namespace

std::string scrub_secrets(std::string_view text) { return scrub_secrets(text, kRedactedMark); }

std::string scrub_secrets(std::string_view text, std::string_view mark) {
  Spans spans(false);
  find_secrets(text, spans);
  if (!spans.any()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Span& span : spans.merged()) {
    out.append(text.substr(copied, span.start - copied));
    out.append(mark);
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

bool holds_a_secret(std::string_view text) {
  Spans spans(true);
  find_secrets(text, spans);
  return spans.any();
}

bool holds_well_known_token(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_alnum(text[at]) && well_known_token_at(text, at)) return true;
  }
  return false;
}

bool holds_address_with_password(std::string_view text) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    // The scheme before it: letters, digits, "+", "-" or "." after a letter.
    std::size_t scheme = at;
    while (scheme > 0 && (is_alnum(text[scheme - 1]) || text[scheme - 1] == '+' || text[scheme - 1] == '-' ||
                          text[scheme - 1] == '.'))
      --scheme;
    while (scheme < at && !is_letter(text[scheme])) ++scheme;
    std::size_t authority_end = 0;
    if (scheme < at && address_password_at(text, scheme, authority_end)) return true;
  }
  return false;
}

}  // namespace tivra_base
