#include "brace_expansion.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "shell_chars.hpp"

namespace tivra_classifier {

namespace {

using shell_chars::is_digit;

// A word's brace lists make no more words than this, nor more text: a word
// that would is marked unknown instead, so that reading a line stays
// bounded by its length.
constexpr std::size_t kMaxBraceWords = 256;
constexpr std::size_t kMaxBraceBytes = std::size_t{1} << 20;
// Lists nested deeper than this are not expanded either.
constexpr std::size_t kMaxBraceDepth = 32;
// Sequence ends beyond this are not read as numbers.
constexpr long long kMaxSequenceEnd = 1'000'000'000'000LL;

struct SequenceWords {
  bool valid = false;
  bool too_large = false;
  std::vector<std::string> words;
};

std::optional<long long> sequence_number(std::string_view s) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > kMaxSequenceEnd || v < -kMaxSequenceEnd) return std::nullopt;
  return v;
}

bool leading_zero(std::string_view s) {
  if (s.starts_with("-")) s.remove_prefix(1);
  return s.size() > 1 && s.front() == '0';
}

// "1..5", "a..e", "10..1..3": the words of a sequence expression.
SequenceWords sequence_words(std::string_view inside) {
  SequenceWords out;
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t dots = inside.find("..", from);
    parts.push_back(inside.substr(from, dots == std::string_view::npos ? std::string_view::npos : dots - from));
    if (dots == std::string_view::npos) break;
    from = dots + 2;
  }
  if (parts.size() < 2 || parts.size() > 3) return out;
  long long step = 1;
  if (parts.size() == 3) {
    const auto s = sequence_number(parts[2]);
    if (!s) return out;
    step = *s == 0 ? 1 : (*s < 0 ? -*s : *s);
  }
  const bool letters = parts[0].size() == 1 && parts[1].size() == 1 && !is_digit(parts[0][0]) &&
                       !is_digit(parts[1][0]) && parts[0][0] != '-' && parts[1][0] != '-';
  long long first = 0, last = 0;
  if (letters) {
    first = static_cast<unsigned char>(parts[0][0]);
    last = static_cast<unsigned char>(parts[1][0]);
  } else {
    const auto a = sequence_number(parts[0]);
    const auto b = sequence_number(parts[1]);
    if (!a || !b) return out;
    first = *a;
    last = *b;
  }
  out.valid = true;
  const long long span = first <= last ? last - first : first - last;
  if (span / step + 1 > static_cast<long long>(kMaxBraceWords)) {
    out.too_large = true;
    return out;
  }
  const std::size_t width =
      !letters && (leading_zero(parts[0]) || leading_zero(parts[1])) ? std::max(parts[0].size(), parts[1].size()) : 0;
  for (long long v = first;; v += first <= last ? step : -step) {
    if (first <= last ? v > last : v < last) break;
    if (letters) {
      out.words.emplace_back(1, static_cast<char>(v));
      continue;
    }
    std::string digits = std::to_string(v < 0 ? -v : v);
    const std::size_t sign = v < 0 ? 1 : 0;
    if (digits.size() + sign < width) digits.insert(0, width - digits.size() - sign, '0');
    out.words.push_back((v < 0 ? "-" : "") + digits);
  }
  return out;
}

// The words a word's brace lists make, as the shell expands them: the
// first list from the left, then the lists inside each alternative and to
// the right of it; braces that make no list ("{}", "{a}", a lone "{") stay
// as written.
class BraceExpander {
 public:
  BraceExpander(std::string_view text, const std::vector<BraceMark>& marks)
      : text_(text), marks_(marks), match_(marks.size(), kNone), comma_(marks.size(), false) {}

  BraceExpansion run() {
    BraceExpansion out;
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < marks_.size(); ++k) {
      const char c = marks_[k].c;
      if (c == '{') {
        open.push_back(k);
        if (open.size() > kMaxBraceDepth) {
          out.too_large = true;
          return out;
        }
      } else if (c == ',') {
        if (!open.empty()) comma_[open.back()] = true;
      } else if (!open.empty()) {
        match_[open.back()] = k;
        open.pop_back();
      }
    }
    if (!expand(0, text_.size(), 0, marks_.size(), out.words)) {
      out.words.clear();
      out.too_large = true;
      return out;
    }
    out.expanded = expanded_;
    return out;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The words of the text [from, to), whose marks are [mark, mark_end),
  // added to `out`; false when they would be too many.
  bool expand(std::size_t from, std::size_t to, std::size_t mark, std::size_t mark_end, std::vector<std::string>& out) {
    std::vector<std::string> words{std::string()};
    std::size_t at = from;
    for (std::size_t k = mark; k < mark_end; ++k) {
      if (marks_[k].c != '{' || match_[k] == kNone) continue;
      const std::size_t close = match_[k];
      std::vector<std::string> alternatives;
      if (comma_[k]) {
        std::size_t alt_from = marks_[k].at + 1, alt_mark = k + 1;
        for (std::size_t j = k + 1; j <= close; ++j) {
          if (j < close && marks_[j].c == '{' && match_[j] != kNone) {
            j = match_[j];
            continue;
          }
          if (j < close && marks_[j].c != ',') continue;
          if (!expand(alt_from, marks_[j].at, alt_mark, j, alternatives)) return false;
          alt_from = marks_[j].at + 1;
          alt_mark = j + 1;
        }
      } else {
        if (close != k + 1) continue;
        SequenceWords seq = sequence_words(text_.substr(marks_[k].at + 1, marks_[close].at - marks_[k].at - 1));
        if (!seq.valid) continue;
        if (seq.too_large) return false;
        alternatives = std::move(seq.words);
      }
      if (words.size() * alternatives.size() > kMaxBraceWords) return false;
      const std::string_view before = text_.substr(at, marks_[k].at - at);
      std::vector<std::string> next;
      next.reserve(words.size() * alternatives.size());
      std::size_t bytes = 0;
      for (const auto& w : words) {
        for (const auto& a : alternatives) {
          bytes += w.size() + before.size() + a.size();
          if (bytes > kMaxBraceBytes) return false;
          std::string made;
          made.reserve(w.size() + before.size() + a.size());
          ((made += w) += before) += a;
          next.push_back(std::move(made));
        }
      }
      words = std::move(next);
      expanded_ = true;
      at = marks_[close].at + 1;
      k = close;
    }
    const std::string_view rest = text_.substr(at, to - at);
    if (words.size() * rest.size() > kMaxBraceBytes || out.size() + words.size() > kMaxBraceWords) return false;
    for (auto& w : words) out.push_back(std::move(w += rest));
    return true;
  }

  std::string_view text_;
  const std::vector<BraceMark>& marks_;
  std::vector<std::size_t> match_;  // for each "{": its "}", or kNone
  std::vector<bool> comma_;         // for each "{": a comma at its own level
  bool expanded_ = false;
};

}  // namespace

BraceExpansion expand_braces(std::string_view text, const std::vector<BraceMark>& marks) {
  return BraceExpander(text, marks).run();
}

}  // namespace tivra_classifier
