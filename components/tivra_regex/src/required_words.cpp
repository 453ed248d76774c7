// Reading, from a pattern's text alone, plain words that every match must
// hold, so that a search of a text without them can say "no match" before
// the pattern is compiled. The reading is deliberately narrow: whatever it
// does not fully understand yields no words, and then the engine decides.
#include <algorithm>
#include <optional>

#include "tivra_regex/regex.hpp"

namespace tivra_regex {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "[:name:]" or "[:^name:]" at `at` inside a class: its length, or 0.
std::size_t posix_class_length(std::string_view p, std::size_t at) {
  if (p.substr(at, 2) != "[:") return 0;
  std::size_t i = at + 2;
  if (i < p.size() && p[i] == '^') ++i;
  const std::size_t name_start = i;
  while (i < p.size() && p[i] >= 'a' && p[i] <= 'z') ++i;
  if (i == name_start || p.substr(i, 2) != ":]") return 0;
  return i + 2 - at;
}

// The end of the class that opens at `at` (the position of its "]"), or npos.
std::size_t class_end(std::string_view p, std::size_t at) {
  std::size_t i = at + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a "]" first is a member
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (std::size_t n = posix_class_length(p, i)) {
      i += n;
    } else if (p[i] == ']') {
      return i;
    } else {
      ++i;
    }
  }
  return npos;
}

// Walks the structure of `p`: calls visit(position, depth) for every "(",
// ")" and "|" that is neither escaped nor inside a class; the depth is the
// one outside a group for its "(" and ")". False when `p` is unbalanced,
// when visit says no, or when the pattern holds a construct this reading
// leaves to the engine: "\Q" quoting, a verb "(*...)", an option setting,
// a comment, a conditional or a recursion.
template <class Visit>
bool walk(std::string_view p, Visit visit) {
  int depth = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size() || p[i + 1] == 'Q') return false;
      i += p[i + 1] == 'c' ? 2 : 1;  // "\cX" takes the character after it too
      if (i >= p.size()) return false;
    } else if (c == '[') {
      i = class_end(p, i);
      if (i == npos) return false;
    } else if (c == '(') {
      if (i + 1 < p.size() && p[i + 1] == '*') return false;
      if (i + 1 < p.size() && p[i + 1] == '?') {
        // Groups, look-arounds, named groups and callouts only.
        if (i + 2 >= p.size() || std::string_view(":=!<P'C").find(p[i + 2]) == npos) return false;
      }
      if (!visit(i, depth)) return false;
      ++depth;
    } else if (c == ')') {
      if (--depth < 0 || !visit(i, depth)) return false;
    } else if (c == '|') {
      if (!visit(i, depth)) return false;
    }
  }
  return depth == 0;
}

// `p` cut at its top-level "|"; nothing when `p` is not plainly readable.
std::optional<std::vector<std::string_view>> branches(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  const bool ok = walk(p, [&](std::size_t at, int depth) {
    if (depth == 0 && p[at] == '|') {
      out.push_back(p.substr(start, at - start));
      start = at + 1;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  out.push_back(p.substr(start));
  return out;
}

bool is_quantifier(char c) { return c == '?' || c == '*' || c == '{'; }

bool words_of_pattern(std::string_view p, std::vector<std::string>& out);

// The words one of which every match of this branch starts with (after its
// leading anchors and white space). False when the branch does not show it.
bool words_of_branch(std::string_view b, std::vector<std::string>& out) {
  if (b.starts_with('^')) b.remove_prefix(1);
  if (b.starts_with("\\s*") || b.starts_with("\\s+")) b.remove_prefix(3);
  if (b.starts_with("\\b")) b.remove_prefix(2);
  if (!b.empty() && is_word_char(b.front())) {
    std::size_t n = 0;
    while (n < b.size() && is_word_char(b[n])) ++n;
    // A quantifier after the run makes its last character optional.
    if (n < b.size() && is_quantifier(b[n])) --n;
    if (n == 0) return false;
    out.emplace_back(b.substr(0, n));
    return true;
  }
  // A plain or non-capturing group that must match once.
  std::size_t open = 0;
  if (b.starts_with("(?:")) open = 3;
  else if (b.starts_with('(') && !b.starts_with("(?")) open = 1;
  else return false;
  std::size_t close = npos;
  walk(b, [&](std::size_t at, int depth) {
    if (depth == 0 && b[at] == ')') {
      close = at;
      return false;
    }
    return true;
  });
  if (close == npos) return false;
  if (close + 1 < b.size() && is_quantifier(b[close + 1])) return false;
  return words_of_pattern(b.substr(open, close - open), out);
}

bool words_of_pattern(std::string_view p, std::vector<std::string>& out) {
  auto parts = branches(p);
  if (!parts) return false;
  for (std::string_view branch : *parts) {
    if (!words_of_branch(branch, out)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> required_words(std::string_view pattern) {
  std::vector<std::string> words;
  if (!words_of_pattern(pattern, words)) return {};
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

}  // namespace tivra_regex
