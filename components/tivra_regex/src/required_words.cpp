// Reading, from a pattern's text alone, words that every match must hold,
// so that a search of a text without any of them can say "no match" before
// the pattern is compiled. The reader is deliberately narrow: a construct it
// does not fully understand makes the whole pattern yield no words, and the
// engine then decides as it always did.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "tivra_regex/regex.hpp"

namespace tivra_regex {

namespace {

// Alternatives one of which every match holds; empty when nothing is known.
using WordSet = std::vector<std::string>;

std::size_t shortest(const WordSet& set) {
  std::size_t n = std::string::npos;
  for (const auto& w : set) n = std::min(n, w.size());
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(char c) { return is_letter(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class Reader {
 public:
  explicit Reader(std::string_view pattern) : p_(pattern) {}

  // The whole pattern; false when any part of it is beyond this reader.
  bool read(WordSet& out) {
    out = alternation();
    return ok_ && pos_ == p_.size();
  }

 private:
  enum class Kind { Literal, Group, Other };
  struct Atom {
    Kind kind = Kind::Other;
    char literal = 0;
    WordSet words;  // of a group
  };

  bool at_end() const { return pos_ >= p_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
  void fail() {
    ok_ = false;
    pos_ = p_.size();
  }

  // Branches up to a ")" or the end: the union of theirs, when every
  // branch has some.
  WordSet alternation() {
    WordSet all;
    bool every_branch = true;
    while (ok_) {
      WordSet branch = sequence();
      if (branch.empty()) every_branch = false;
      all.insert(all.end(), branch.begin(), branch.end());
      if (at_end() || peek() != '|') break;
      ++pos_;
    }
    if (!ok_ || !every_branch) return {};
    return all;
  }

  // One branch: the most telling of its mandatory parts, either a run of
  // literal characters that must appear one after another or a group that
  // must match at least once.
  WordSet sequence() {
    WordSet best;
    std::string run;
    auto consider = [&](WordSet set) {
      if (!set.empty() && (best.empty() || shortest(set) > shortest(best))) best = std::move(set);
    };
    auto end_run = [&] {
      if (!run.empty()) consider({run});
      run.clear();
    };
    while (ok_ && !at_end() && peek() != '|' && peek() != ')') {
      Atom a = atom();
      if (!ok_) break;
      const std::optional<std::size_t> min = quantifier_min();
      if (!ok_) break;
      if (a.kind == Kind::Literal) {
        if (!min) {
          run.push_back(a.literal);
        } else {
          if (*min >= 1) run.push_back(a.literal);  // "x+" holds one x, then maybe more
          end_run();
        }
        continue;
      }
      end_run();
      if (a.kind == Kind::Group && (!min || *min >= 1)) consider(std::move(a.words));
    }
    end_run();
    return ok_ ? best : WordSet{};
  }

  Atom atom() {
    const char c = peek();
    if (c == '\\') return escape();
    if (c == '(') return group();
    if (c == '[') {
      skip_class();
      return {};
    }
    if (c == '.' || c == '^' || c == '$') {
      ++pos_;
      return {};
    }
    if (c == '?' || c == '*' || c == '+' || c == '{') {
      fail();  // a quantifier with nothing to repeat, or a brace the engine may read either way
      return {};
    }
    ++pos_;
    if (static_cast<unsigned char>(c) >= 0x80) return {};  // part of a multi-byte character
    return {Kind::Literal, c, {}};
  }

  Atom escape() {
    const char d = peek(1);
    if (d == '\0') {
      fail();
      return {};
    }
    pos_ += 2;
    if (static_cast<unsigned char>(d) >= 0x80) return {};
    if (!is_letter(d) && !is_digit(d)) return {Kind::Literal, d, {}};
    // Classes, assertions and single control characters; every other
    // escape (hex, properties, back references, quoting...) is left alone.
    if (std::string_view("dDwWsShHvVRXbBAzZGKntrfea").find(d) != std::string_view::npos) return {};
    fail();
    return {};
  }

  void skip_class() {
    std::size_t i = pos_ + 1;
    if (i < p_.size() && p_[i] == '^') ++i;
    if (i < p_.size() && p_[i] == ']') ++i;  // a "]" first is a member
    while (i < p_.size()) {
      if (p_[i] == '\\') {
        i += 2;
      } else if (p_.substr(i, 2) == "[:") {
        const std::size_t close = p_.find(":]", i + 2);
        if (close == std::string_view::npos) break;
        i = close + 2;
      } else if (p_[i] == ']') {
        pos_ = i + 1;
        return;
      } else {
        ++i;
      }
    }
    fail();
  }

  // "name>" or "name'" after a named group's opening.
  bool skip_name(char close) {
    if (!is_name_start(peek())) return false;
    while (is_name_char(peek())) ++pos_;
    if (peek() != close) return false;
    ++pos_;
    return true;
  }

  Atom group() {
    ++pos_;  // "("
    bool zero_width = false;
    if (peek() == '*') {
      fail();  // a verb
      return {};
    }
    if (peek() == '?') {
      const char t = peek(1);
      pos_ += 2;
      if (t == ':' || t == '>') {
        // a plain or atomic group
      } else if (t == '=' || t == '!') {
        zero_width = true;
      } else if (t == '<' && (peek() == '=' || peek() == '!')) {
        ++pos_;
        zero_width = true;
      } else if (t == '<' || t == '\'') {
        if (!skip_name(t == '<' ? '>' : '\'')) fail();
      } else if (t == 'P' && peek() == '<') {
        ++pos_;
        if (!skip_name('>')) fail();
      } else if (t == 'C') {
        while (is_digit(peek())) ++pos_;  // a numbered callout, nothing to match
        if (peek() != ')') fail();
        ++pos_;
        return {};
      } else {
        fail();  // option settings, comments, conditionals, recursion
      }
      if (!ok_) return {};
    }
    WordSet inner = alternation();
    if (!ok_ || peek() != ')') {
      fail();
      return {};
    }
    ++pos_;
    if (zero_width) return {};
    return {Kind::Group, 0, std::move(inner)};
  }

  // The least number of repeats the quantifier at the cursor allows;
  // nothing when none follows.
  std::optional<std::size_t> quantifier_min() {
    std::size_t min = 0;
    const char c = peek();
    if (c == '?' || c == '*') {
      ++pos_;
    } else if (c == '+') {
      ++pos_;
      min = 1;
    } else if (c == '{') {
      ++pos_;
      if (!is_digit(peek())) {
        fail();
        return std::nullopt;
      }
      for (; is_digit(peek()); ++pos_) min = std::min<std::size_t>(min * 10 + static_cast<std::size_t>(peek() - '0'), 1000);
      if (peek() == ',') {
        ++pos_;
        while (is_digit(peek())) ++pos_;
      }
      if (peek() != '}') {
        fail();
        return std::nullopt;
      }
      ++pos_;
    } else {
      return std::nullopt;
    }
    if (peek() == '?' || peek() == '+') ++pos_;  // lazy or possessive
    return min;
  }

  std::string_view p_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

RequiredWords required_words(std::string_view pattern, bool caseless) {
  if (pattern.starts_with("(?i)")) {
    pattern.remove_prefix(4);
    caseless = true;
  }
  WordSet set;
  if (!Reader(pattern).read(set) || set.empty()) return {};
  if (caseless) {
    for (auto& w : set) w = ascii_lower(w);
  }
  // A word that holds another one of the set tells nothing more.
  std::sort(set.begin(), set.end(),
            [](const auto& a, const auto& b) { return a.size() < b.size() || (a.size() == b.size() && a < b); });
  WordSet kept;
  for (const auto& w : set) {
    if (std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return w.find(k) != std::string::npos; }))
      kept.push_back(w);
  }
  return RequiredWords{std::move(kept), caseless};
}

namespace {

// Under Unicode case folding two characters beyond ASCII match an ASCII
// letter: the Kelvin sign matches k and the long s matches s; no other one
// does. A caseless search of ASCII words sees a text as it is with ASCII
// letters lowered and those two written as their letters.
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kLongS = "\xC5\xBF";

bool has_folded_letters(std::string_view text) {
  return text.find(kKelvinSign) != std::string_view::npos || text.find(kLongS) != std::string_view::npos;
}

// The text as that search sees it. When `offsets` is given, it receives
// where in `text` each character of the result begins.
std::string caseless_text(std::string_view text, std::vector<std::size_t>* offsets) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (offsets) offsets->push_back(i);
    if (text.substr(i, kKelvinSign.size()) == kKelvinSign) {
      out.push_back('k');
      i += kKelvinSign.size();
    } else if (text.substr(i, kLongS.size()) == kLongS) {
      out.push_back('s');
      i += kLongS.size();
    } else {
      out.push_back(lower(text[i++]));
    }
  }
  return out;
}

// Where `word` last begins in `text`, its ASCII letters lowered first when
// `caseless`; npos when nowhere. Only the places holding the word's first
// character are compared, and the text is not copied: one text is asked
// about by many patterns.
std::size_t last_occurrence(std::string_view text, std::string_view word, bool caseless) {
  if (word.size() > text.size()) return std::string_view::npos;
  if (word.empty()) return text.size();
  auto seen = [&](std::size_t i) { return caseless ? lower(text[i]) : text[i]; };
  for (std::size_t at = text.size() - word.size() + 1; at-- > 0;) {
    if (seen(at) != word.front()) continue;
    std::size_t k = 1;
    while (k < word.size() && seen(at + k) == word[k]) ++k;
    if (k == word.size()) return at;
  }
  return std::string_view::npos;
}

// Whether `word` (lower case) occurs in `text` with its ASCII letters
// lowered. The text is not copied: the places of the word's first letter,
// in either case, are found by the library's character search, and only
// they are compared.
bool occurs_caseless(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  const char first = word.front();
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t next_first = text.find(first), next_other = other == first ? npos : text.find(other);
  for (;;) {
    const std::size_t at = std::min(next_first, next_other);
    if (at == npos || word.size() > text.size() - at) return false;
    std::size_t k = 1;
    while (k < word.size() && lower(text[at + k]) == word[k]) ++k;
    if (k == word.size()) return true;
    if (at == next_first) {
      next_first = text.find(first, at + 1);
    } else {
      next_other = text.find(other, at + 1);
    }
  }
}

}  // namespace

bool RequiredWords::may_match(std::string_view text) const {
  if (words.empty()) return true;
  if (!caseless) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return text.find(w) != std::string_view::npos; });
  }
  if (!has_folded_letters(text)) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return occurs_caseless(text, w); });
  }
  const std::string seen = caseless_text(text, nullptr);
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return seen.find(w) != std::string::npos; });
}

std::size_t RequiredWords::last_start(std::string_view text) const {
  if (words.empty()) return text.size();
  std::size_t last = std::string_view::npos;
  auto later = [&](std::size_t at) {
    if (at != std::string_view::npos && (last == std::string_view::npos || at > last)) last = at;
  };
  if (!caseless || !has_folded_letters(text)) {
    // Lowering keeps every character where it was.
    for (const auto& w : words) later(last_occurrence(text, w, caseless));
    return last;
  }
  std::vector<std::size_t> offsets;
  const std::string seen = caseless_text(text, &offsets);
  for (const auto& w : words) {
    const std::size_t at = last_occurrence(seen, w, false);
    if (at != std::string::npos) later(offsets[at]);
  }
  return last;
}

}  // namespace tivra_regex
