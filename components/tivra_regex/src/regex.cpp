#include "tivra_regex/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>

namespace tivra_regex {

namespace {

// Per-thread scratch for matching: reused across searches, freed with the thread.
struct MatchScratch {
  pcre2_match_data* data = pcre2_match_data_create(64, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  MatchScratch() = default;
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;
  ~MatchScratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
  }
};

MatchScratch& scratch() {
  thread_local MatchScratch s;
  return s;
}

Outcome outcome_of(int rc) {
  if (rc >= 0) return Outcome::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
  return Outcome::LimitHit;
}

// The length of the valid UTF-8 character at `i`; 0 when none begins there.
std::size_t valid_char_length(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = valid_char_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Where each invalid sequence begins, read from the start: a reading from
// any character start finds the same ones after it.
std::vector<std::size_t> invalid_utf8_starts(std::string_view s) {
  std::vector<std::size_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = valid_char_length(s, i);
    if (len == 0) out.push_back(i);
    i += len == 0 ? 1 : len;
  }
  return out;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t next_char_boundary(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

// Every search runs in the interpreter, never as machine code: the two
// count their steps differently, so a pattern that switched after many
// uses could answer the same text differently than it did before.
struct Regex::Compiled {
  pcre2_code* code = nullptr;
  std::vector<std::pair<std::string, std::size_t>> names;

  ~Compiled() { pcre2_code_free(code); }
};

Captures::Captures(std::string_view subject, std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans,
                   std::vector<std::pair<std::string, std::size_t>> names)
    : subject_(subject), spans_(std::move(spans)), names_(std::move(names)) {}

std::optional<std::string_view> Captures::group(std::size_t index) const {
  if (index >= spans_.size() || !spans_[index]) return std::nullopt;
  return subject_.substr(spans_[index]->first, spans_[index]->second - spans_[index]->first);
}

std::optional<std::string_view> Captures::named(std::string_view name) const {
  for (const auto& [n, index] : names_) {
    if (n == name) return group(index);
  }
  return std::nullopt;
}

std::size_t Captures::begin(std::size_t index) const {
  return index < spans_.size() && spans_[index] ? spans_[index]->first : 0;
}

std::size_t Captures::end(std::size_t index) const {
  return index < spans_.size() && spans_[index] ? spans_[index]->second : 0;
}

Regex::Regex(std::string pattern, Options options, Limits limits)
    : pattern_(std::move(pattern)), options_(options), limits_(limits),
      words_(required_words(pattern_, options_.caseless)) {}

bool Regex::may_match(std::string_view subject, std::size_t start) const {
  return start > subject.size() || words_.may_match(subject.substr(start));
}

Regex::~Regex() {
  delete compiled_.load(std::memory_order_acquire);
  delete valid_text_compiled_.load(std::memory_order_acquire);
}

// Matching invalid UTF-8 (each invalid sequence a barrier no match crosses)
// changes nothing the engine compiles, only how it reads a subject, which
// it must then scan from the start offset to its end before every search.
std::unique_ptr<Regex::Compiled> Regex::compile(const std::string& pattern, const Options& options,
                                                bool invalid_utf) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  // The form for valid text serves attempts bounded to their first start.
  flags |= invalid_utf ? PCRE2_MATCH_INVALID_UTF : PCRE2_USE_OFFSET_LIMIT;
  flags |= options.multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                   &error_offset, nullptr);
  if (code == nullptr) return nullptr;
  auto compiled = std::make_unique<Compiled>();
  compiled->code = code;
  std::uint32_t name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    compiled->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }
  return compiled;
}

Regex::Compiled* Regex::compiled() const {
  std::call_once(once_, [this] {
    if (auto compiled = compile(pattern_, options_, true))
      compiled_.store(compiled.release(), std::memory_order_release);
  });
  return compiled_.load(std::memory_order_acquire);
}

Regex::Compiled* Regex::compiled_for_valid_text() const {
  std::call_once(valid_text_once_, [this] {
    if (auto compiled = compile(pattern_, options_, false))
      valid_text_compiled_.store(compiled.release(), std::memory_order_release);
  });
  return valid_text_compiled_.load(std::memory_order_acquire);
}

bool Regex::compiles() const { return compiled() != nullptr; }

namespace {

int run_match(const pcre2_code* code, const Limits& limits, std::string_view subject, std::size_t start,
              MatchScratch& s, std::uint32_t options = 0) {
  pcre2_set_match_limit(s.context, limits.match_limit);
  pcre2_set_depth_limit(s.context, limits.depth_limit);
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, s.data,
                     s.context);
}

}  // namespace

Outcome Regex::search(std::string_view subject, std::size_t start) const {
  if (!may_match(subject, start)) return Outcome::NoMatch;
  Compiled* c = compiled();
  if (c == nullptr) return Outcome::LimitHit;
  if (start > subject.size()) return Outcome::NoMatch;
  return outcome_of(run_match(c->code, limits_, subject, start, scratch()));
}

FindResult Regex::find(std::string_view subject, std::size_t start) const {
  if (!may_match(subject, start)) return {Outcome::NoMatch, std::nullopt};
  return find_from(subject, start, false);
}

FindResult Regex::find_from(std::string_view subject, std::size_t start, bool known_valid) const {
  return find_from(compiled(), subject, start, known_valid);
}

FindResult Regex::find_from(Compiled* c, std::string_view subject, std::size_t start, bool known_valid) const {
  if (c == nullptr) return {Outcome::LimitHit, std::nullopt};
  if (start > subject.size()) return {Outcome::NoMatch, std::nullopt};
  MatchScratch& s = scratch();
  // A subject known to be valid skips the engine's own scan of the rest of
  // the text, which would make a walk over many matches quadratic.
  const int rc = run_match(c->code, limits_, subject, start, s, known_valid ? PCRE2_NO_UTF_CHECK : 0);
  const Outcome outcome = outcome_of(rc);
  if (outcome != Outcome::Match) return {outcome, std::nullopt};
  const std::uint32_t pairs = pcre2_get_ovector_count(s.data);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
  std::uint32_t groups = 0;
  pcre2_pattern_info(c->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  const std::size_t n = std::min<std::size_t>(groups + 1, pairs);
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (ov[2 * i] != PCRE2_UNSET && ov[2 * i + 1] != PCRE2_UNSET && ov[2 * i] <= ov[2 * i + 1]) {
      spans[i] = std::pair{static_cast<std::size_t>(ov[2 * i]), static_cast<std::size_t>(ov[2 * i + 1])};
    }
  }
  return {Outcome::Match, Captures(subject, std::move(spans), c->names)};
}

Outcome Regex::find_all(std::string_view subject, std::vector<Captures>& out) const {
  if (!may_match(subject, 0)) return Outcome::NoMatch;
  std::size_t pos = 0;
  bool found = false;
  // The form compiled for invalid text reads the rest of the subject
  // before every search, whatever it is told: on valid text the other form
  // searches from each match on without reading the text again, so a walk
  // over many matches costs the subject's length.
  const bool valid = is_valid_utf8(subject);
  Compiled* c = valid ? compiled_for_valid_text() : compiled();
  if (c == nullptr) return Outcome::LimitHit;
  while (pos <= subject.size()) {
    FindResult r = find_from(c, subject, pos, valid);
    if (r.outcome == Outcome::LimitHit) return Outcome::LimitHit;
    if (r.outcome == Outcome::NoMatch) break;
    found = true;
    const std::size_t b = r.captures->begin(0), e = r.captures->end(0);
    out.push_back(std::move(*r.captures));
    pos = e > b ? e : next_char_boundary(subject, e);
  }
  return found ? Outcome::Match : Outcome::NoMatch;
}

AnchoredMatcher::AnchoredMatcher(const Regex& re, std::string_view text)
    : re_(re), text_(text), last_start_(re.words_.last_start(text)) {}

Outcome AnchoredMatcher::at(std::size_t offset) const {
  if (offset > text_.size() || last_start_ == std::string_view::npos || offset > last_start_) return Outcome::NoMatch;
  if (offset < text_.size() && is_continuation_byte(text_[offset])) return Outcome::NoMatch;
  Regex::Compiled* c = re_.compiled_for_valid_text();
  if (c == nullptr) return Outcome::LimitHit;
  // The engine is given the valid text up to the next invalid sequence, as
  // a search of the whole rest would read it: a barrier, no end of line.
  if (!invalid_) invalid_ = invalid_utf8_starts(text_);
  const auto bad = std::lower_bound(invalid_->begin(), invalid_->end(), offset);
  const std::size_t end = bad == invalid_->end() ? text_.size() : *bad;
  std::uint32_t options = PCRE2_NO_UTF_CHECK;
  if (end < text_.size()) options |= PCRE2_NOTEOL;
  // A search that may start nowhere but at the offset, rather than an
  // anchored one: the engine first looks for the characters every match
  // needs as a search does, and gives the same answer a search's first
  // attempt gives, however long the rest is.
  MatchScratch& s = scratch();
  pcre2_set_offset_limit(s.context, 0);
  const int rc = run_match(c->code, re_.limits_, text_.substr(offset, end - offset), 0, s, options);
  pcre2_set_offset_limit(s.context, PCRE2_UNSET);
  return outcome_of(rc);
}

std::string escape(std::string_view text) {
  static constexpr std::string_view meta = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    if (meta.find(ch) != std::string_view::npos) out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

}  // namespace tivra_regex
