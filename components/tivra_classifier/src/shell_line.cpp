#include "tivra_classifier/shell_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "tivra_base/utf8.hpp"

namespace tivra_classifier {

namespace {

// Substitutions and "${…}" nest no deeper than this; a line that does is
// read as far as that, counts as unfinished and says what it left unread.
constexpr int kMaxDepth = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The characters the shell splits an unquoted value at, as it sets IFS.
constexpr std::string_view kDefaultIfs = " \t\n";
bool is_operator(char c) {
  return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
bool is_special_parameter(char c) { return std::string_view("@*#?$!-").find(c) != std::string_view::npos; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// An unquoted "{", "," or "}" of a word, where it stands in the word's text.
struct BraceMark {
  std::size_t at = 0;
  char c = '{';
};

// A word being read.
struct Word {
  ShellWord word;
  bool started = false;
  bool quoted = false;  // a quote or an escape was part of it
  bool brace = false;   // an unquoted "{" or "}" was part of it
  // The unquoted braces and, once one was seen, the unquoted commas: only
  // they make a brace list.
  std::vector<BraceMark> marks;
  // Where an unquoted "*", "?", "[" or "]" stands in the text: only they
  // make a pattern the shell matches against file names.
  std::vector<std::size_t> glob_at;
  std::string glob;  // its pattern, when it is one
};

struct HereDocument {
  std::string delimiter;
  bool strip_tabs = false;
  bool expands = false;  // an unquoted delimiter: the body's substitutions run
};

bool is_plain_name(std::string_view s) {
  return !s.empty() && is_name_start(s.front()) && std::all_of(s.begin(), s.end(), is_name_char);
}

// A word's brace lists make no more words than this, nor more text: a word
// that would is marked unknown instead, so that reading a line stays
// bounded by its length.
constexpr std::size_t kMaxBraceWords = 256;
constexpr std::size_t kMaxBraceBytes = std::size_t{1} << 20;
// Lists nested deeper than this are not expanded either.
constexpr std::size_t kMaxBraceDepth = 32;
// Sequence ends beyond this are not read as numbers.
constexpr long long kMaxSequenceEnd = 1'000'000'000'000LL;

struct BraceExpansion {
  bool expanded = false;  // at least one list was expanded
  bool too_large = false;
  std::vector<std::string> words;
};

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

BraceExpansion expand_braces(std::string_view text, const std::vector<BraceMark>& marks) {
  return BraceExpander(text, marks).run();
}

// The word's text as a pattern: each character that was quoted and would
// mean something in a pattern escaped with a backslash. `marks` get their
// places in the pattern.
std::string glob_pattern_of(const Word& w, std::vector<BraceMark>* marks) {
  const std::string& text = w.word.text;
  std::string pattern;
  pattern.reserve(text.size() + 8);
  std::size_t glob = 0, mark = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (marks != nullptr && mark < marks->size() && (*marks)[mark].at == i) (*marks)[mark++].at = pattern.size();
    const bool active = glob < w.glob_at.size() && w.glob_at[glob] == i;
    if (active) ++glob;
    const char c = text[i];
    if (!active && (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')) pattern.push_back('\\');
    pattern.push_back(c);
  }
  while (marks != nullptr && mark < marks->size()) (*marks)[mark++].at = pattern.size();
  return pattern;
}

// A brace list the shell turns into several words ("a{b,c}d" is "abd acd"),
// each with its own pattern when it is a glob. Assignment words in front of
// a command are not expanded.
bool expands_into_words(Word& w, SimpleCommand& command) {
  const bool assignment_prefix =
      is_assignment(w.word.text) &&
      std::all_of(command.words.begin(), command.words.end(), [](const ShellWord& x) { return is_assignment(x.text); });
  if (assignment_prefix) return false;
  const BraceExpansion expansion = expand_braces(w.word.text, w.marks);
  if (expansion.too_large) {
    w.word.unknown = true;
    return false;
  }
  if (!expansion.expanded) return false;
  std::vector<std::string> patterns;
  if (!w.glob_at.empty()) {
    std::vector<BraceMark> pattern_marks = w.marks;
    const std::string pattern = glob_pattern_of(w, &pattern_marks);
    patterns = expand_braces(pattern, pattern_marks).words;
  }
  // A pattern whose lists came out otherwise than the text's (a sequence
  // of quoted characters) matches names nobody can tell.
  const bool patterns_follow = w.glob_at.empty() || patterns.size() == expansion.words.size();
  for (std::size_t k = 0; k < expansion.words.size(); ++k) {
    if (patterns_follow && !w.glob_at.empty() && is_glob_pattern(patterns[k]))
      command.globs.push_back({false, command.words.size(), std::move(patterns[k])});
    command.words.push_back(ShellWord{std::move(expansion.words[k]), w.word.expands, w.word.unknown || !patterns_follow,
                                      w.word.splits, w.quoted});
  }
  return true;
}

// The pattern of a word the shell matches against file names.
void note_glob(Word& w) {
  if (w.glob_at.empty()) return;
  std::string pattern = glob_pattern_of(w, nullptr);
  if (is_glob_pattern(pattern)) w.glob = std::move(pattern);
}

void finish_word(Word& w, SimpleCommand& command) {
  if (w.started) {
    w.word.quoted_part = w.quoted;
    // An assignment's value is not split.
    if (w.word.splits && is_assignment(w.word.text) &&
        std::all_of(command.words.begin(), command.words.end(), [](const ShellWord& x) { return is_assignment(x.text); }))
      w.word.splits = false;
    // "{" and "}" alone are the group words; inside a word they may be a
    // brace list the shell turns into several words.
    const bool brace_word = w.brace && w.word.text != "{" && w.word.text != "}";
    if (!brace_word || !expands_into_words(w, command)) {
      if (brace_word) w.word.expands = true;
      // An assignment's value is not matched against file names.
      if (!w.glob_at.empty() &&
          !(is_assignment(w.word.text) && std::all_of(command.words.begin(), command.words.end(),
                                                       [](const ShellWord& x) { return is_assignment(x.text); }))) {
        note_glob(w);
        if (!w.glob.empty()) command.globs.push_back({false, command.words.size(), std::move(w.glob)});
      }
      command.words.push_back(std::move(w.word));
    }
  }
  w = Word{};
}

class Reader {
 public:
  Reader(std::string_view text, ShellLine& out, int depth, ShellReading reading)
      : s_(text), out_(out), depth_(depth), cautious_(reading == ShellReading::Cautious) {}

  // Commands up to the end of the text, or inside a substitution up to its
  // closing ")".
  void read_list(bool in_substitution) {
    SimpleCommand command;
    Word w;
    int parens = 0;
    auto end_command = [&] {
      finish_word(w, command);
      if (!command.words.empty() || !command.redirects.empty()) out_.commands.push_back(std::move(command));
      command = SimpleCommand{};
    };
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\' && at(1) == '\n') {
        i_ += 2;
      } else if (is_blank(c)) {
        finish_word(w, command);
        ++i_;
      } else if (c == '\n') {
        end_command();
        ++i_;
        skip_here_documents();
      } else if (c == '#' && !w.started && !cautious_) {
        out_.comment = true;
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '<' || c == '>' || (c == '&' && at(1) == '>')) {
        read_redirect(w, command);
      } else if (c == '(') {
        end_command();
        out_.grouping = true;
        ++parens;
        ++i_;
      } else if (c == ')') {
        end_command();
        ++i_;
        if (parens > 0) {
          --parens;
        } else if (in_substitution) {
          return;
        }
      } else if (c == ';' || c == '&' || c == '|') {
        end_command();
        ++i_;
      } else {
        read_word_part(w);
      }
    }
    end_command();
    if (in_substitution) out_.complete = false;
  }

 private:
  char at(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  // One piece of a word: a quoted string, an escape, an expansion or a
  // plain character.
  void read_word_part(Word& w) {
    const char c = s_[i_];
    w.started = true;
    switch (c) {
      case '\\':
        if (i_ + 1 >= s_.size()) {
          out_.complete = false;
          ++i_;
          return;
        }
        w.word.text += s_[i_ + 1];
        w.quoted = true;
        i_ += 2;
        return;
      case '\'':
        read_single(w);
        return;
      case '"':
        read_double(w);
        return;
      case '`':
        read_backtick(w);
        return;
      case '$':
        read_dollar(w, false);
        return;
      case '*':
      case '?':
      case '[':
        w.word.expands = true;
        w.glob_at.push_back(w.word.text.size());
        break;
      case ']':
        w.glob_at.push_back(w.word.text.size());
        break;
      case '{':
      case '}':
        w.brace = true;
        w.marks.push_back(BraceMark{w.word.text.size(), c});
        break;
      case ',':
        if (w.brace) w.marks.push_back(BraceMark{w.word.text.size(), c});
        break;
      default:
        break;
    }
    w.word.text += c;
    ++i_;
  }

  void read_single(Word& w) {
    w.started = w.quoted = true;
    const std::size_t close = s_.find('\'', i_ + 1);
    if (close == std::string_view::npos) {
      w.word.text += s_.substr(i_ + 1);
      out_.complete = false;
      i_ = s_.size();
      return;
    }
    w.word.text += s_.substr(i_ + 1, close - i_ - 1);
    i_ = close + 1;
  }

  void read_double(Word& w) {
    w.started = w.quoted = true;
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '\\' && i_ + 1 < s_.size()) {
        const char d = s_[i_ + 1];
        if (d == '\n') {
          i_ += 2;
          continue;
        }
        if (d == '$' || d == '`' || d == '"' || d == '\\') {
          w.word.text += d;
          i_ += 2;
          continue;
        }
        w.word.text += c;
        ++i_;
        continue;
      }
      if (c == '$') {
        read_dollar(w, true);
        continue;
      }
      if (c == '`') {
        read_backtick(w);
        continue;
      }
      w.word.text += c;
      ++i_;
    }
    out_.complete = false;
  }

  void read_dollar(Word& w, bool in_double) {
    w.started = true;
    const std::size_t start = i_;
    const char d = at(1);
    if (d == '(') {
      // "$(…)", and "$((…))" read the same way: it may hold substitutions.
      i_ += 2;
      out_.substitution = true;
      nested([&] { read_list(true); });
      w.word.unknown = true;
    } else if (d == '{') {
      i_ += 2;
      nested([&] { read_parameter_braces(in_double); });
      // Only "${NAME}" is a plain parameter; an operator, an index, a length
      // or an indirection gives a value only the running shell knows.
      const std::string_view inside = s_.substr(start + 2, i_ > start + 3 ? i_ - start - 3 : 0);
      const bool closed = i_ > start + 2 && s_[i_ - 1] == '}';
      if (!closed || !is_plain_name(inside) || inside == "_") w.word.unknown = true;
      else if (!in_double) w.word.splits = true;
    } else if (d == '\'' && !in_double) {
      i_ += 2;
      read_ansi_c(w);
      return;
    } else if (d == '"' && !in_double) {
      ++i_;  // "$"…"" is a translated string, quoted like "…"
      read_double(w);
      return;
    } else if (is_name_start(d)) {
      i_ += 2;
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
      // "$_" is the last word of the command before: the shell's own.
      if (i_ == start + 2 && d == '_') w.word.unknown = true;
      if (!in_double) w.word.splits = true;
    } else if (is_digit(d) || is_special_parameter(d)) {
      i_ += 2;
      w.word.unknown = true;
    } else {
      // "$[…]" is the old spelling of arithmetic.
      if (d == '[') w.word.unknown = true;
      w.word.text += '$';
      ++i_;
      return;
    }
    w.word.expands = true;
    w.word.text += s_.substr(start, i_ - start);
  }

  // "${…}" after its opening: skipped up to the matching "}", reading the
  // substitutions it holds.
  void read_parameter_braces(bool in_double) {
    Word scratch;
    int depth = 1;
    while (i_ < s_.size() && depth > 0) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ = std::min(i_ + 2, s_.size());
      } else if (c == '{') {
        ++depth;
        ++i_;
      } else if (c == '}') {
        --depth;
        ++i_;
      } else if (c == '\'' && !in_double) {
        read_single(scratch);
      } else if (c == '"') {
        read_double(scratch);
      } else if (c == '$') {
        read_dollar(scratch, in_double);
      } else if (c == '`') {
        read_backtick(scratch);
      } else {
        ++i_;
      }
    }
    if (depth > 0) out_.complete = false;
  }

  // "$'…'" after its opening quote: the backslash escapes of ANSI C.
  void read_ansi_c(Word& w) {
    w.quoted = true;
    std::string& text = w.word.text;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\'') {
        ++i_;
        return;
      }
      if (c != '\\' || i_ + 1 >= s_.size()) {
        text += c;
        ++i_;
        continue;
      }
      const char d = s_[i_ + 1];
      i_ += 2;
      switch (d) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'a': text += '\a'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'v': text += '\v'; break;
        case 'e':
        case 'E': text += '\x1b'; break;
        case 'c':
          if (i_ < s_.size()) text += static_cast<char>(s_[i_++] & 0x1f);
          break;
        case 'x': text += static_cast<char>(read_number(16, 2)); break;
        case 'u': tivra_base::utf8::append_code_point(text, read_number(16, 4)); break;
        case 'U': tivra_base::utf8::append_code_point(text, read_number(16, 8)); break;
        default:
          if (d >= '0' && d <= '7') {
            --i_;
            text += static_cast<char>(read_number(8, 3));
          } else if (d == '\\' || d == '\'' || d == '"' || d == '?') {
            text += d;
          } else {
            text += '\\';
            text += d;
          }
      }
    }
    out_.complete = false;
  }

  char32_t read_number(int base, int max_digits) {
    std::uint32_t value = 0;
    for (int k = 0; k < max_digits && i_ < s_.size(); ++k) {
      const int v = hex_value(s_[i_]);
      if (v < 0 || v >= base) break;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(v);
      ++i_;
    }
    return value > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(value);
  }

  void read_backtick(Word& w) {
    w.started = true;
    w.word.expands = true;
    w.word.unknown = true;
    out_.substitution = true;
    const std::size_t start = i_;
    ++i_;
    std::string inner;
    bool closed = false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size() && (s_[i_ + 1] == '$' || s_[i_ + 1] == '`' || s_[i_ + 1] == '\\')) {
        inner += s_[i_ + 1];
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == '`') {
        closed = true;
        break;
      }
      inner += c;
    }
    if (!closed) out_.complete = false;
    w.word.text += s_.substr(start, i_ - start);
    if (depth_ + 1 > kMaxDepth) {
      out_.complete = false;
      out_.unread = true;
      return;
    }
    Reader(inner, out_, depth_ + 1, cautious_ ? ShellReading::Cautious : ShellReading::AsRun).read_list(false);
  }

  // One level deeper, unless that passes the bound: then the rest of the
  // text stays unread.
  template <class Read>
  void nested(Read read) {
    if (depth_ + 1 > kMaxDepth) {
      out_.complete = false;
      out_.unread = true;
      i_ = s_.size();
      return;
    }
    ++depth_;
    read();
    --depth_;
  }

  // One redirect: a descriptor number written right before it belongs to it.
  void read_redirect(Word& w, SimpleCommand& command) {
    const std::string& before = w.word.text;
    const bool descriptor = w.started && !w.quoted && !w.word.expands &&
                            (all_digits(before) || (before.size() > 2 && before.front() == '{' && before.back() == '}'));
    if (descriptor) {
      w = Word{};
    } else {
      finish_word(w, command);
    }
    const char c = s_[i_];
    if ((c == '<' || c == '>') && at(1) == '(') {
      // A process substitution: a command whose output or input is a file name.
      i_ += 2;
      out_.substitution = true;
      nested([&] { read_list(true); });
      Word name;
      name.started = true;
      name.word = ShellWord{"/dev/fd/?", true};
      finish_word(name, command);
      return;
    }
    bool writes = false, duplicates = false, here_document = false, strip_tabs = false, here_string = false;
    if (c == '&') {  // "&>" and "&>>"
      i_ += at(2) == '>' ? 3 : 2;
      writes = true;
    } else if (c == '>') {
      writes = true;
      ++i_;
      if (at(0) == '>' || at(0) == '|') {
        ++i_;
      } else if (at(0) == '&') {
        ++i_;
        duplicates = true;
      }
    } else {
      ++i_;
      if (at(0) == '<') {
        ++i_;
        if (at(0) == '<') {
          ++i_;  // a here-string: its word is read like any other
          here_string = true;
        } else {
          here_document = true;
          if (at(0) == '-') {
            ++i_;
            strip_tabs = true;
          }
        }
      } else if (at(0) == '&') {
        ++i_;
        duplicates = true;
      } else if (at(0) == '>') {
        ++i_;
        writes = true;
      }
    }
    skip_blanks_and_continuations();
    Word target;
    while (i_ < s_.size() && !is_blank(s_[i_]) && s_[i_] != '\n' && !is_operator(s_[i_])) {
      if (s_[i_] == '\\' && at(1) == '\n') {
        i_ += 2;
      } else {
        read_word_part(target);
      }
    }
    const std::string& t = target.word.text;
    if (here_document) {
      out_.redirect = out_.here_document = true;
      pending_.push_back(HereDocument{t, strip_tabs, !target.quoted});
      return;
    }
    if (duplicates && !target.word.expands && (t == "-" || all_digits(t))) return;
    // A here-string's word is not matched against file names; a redirect's
    // file is.
    if (!here_string && !target.glob_at.empty()) note_glob(target);
    const bool harmless_file = !target.word.expands && (t == "/dev/null" || t == "/dev/stdout" || t == "/dev/stderr");
    if (writes && !harmless_file) out_.redirect = true;
    if (!target.started) return;
    target.word.quoted_part = target.quoted;
    if (here_string) target.word.splits = false;
    if (!target.glob.empty()) command.globs.push_back({true, command.redirects.size(), std::move(target.glob)});
    command.redirects.push_back(std::move(target.word));
  }

  void skip_blanks_and_continuations() {
    while (i_ < s_.size() && (is_blank(s_[i_]) || (s_[i_] == '\\' && at(1) == '\n'))) i_ += is_blank(s_[i_]) ? 1 : 2;
  }

  // After a line feed: the bodies of the here-documents opened on that
  // line, data to the command but for the substitutions of a body whose
  // delimiter is unquoted. A cautious reading reads the bodies on as lines
  // of commands.
  void skip_here_documents() {
    if (cautious_) {
      pending_.clear();
      return;
    }
    for (const HereDocument& doc : pending_) {
      const std::size_t body = i_;
      std::size_t body_end = s_.size();
      while (i_ < s_.size()) {
        std::size_t eol = s_.find('\n', i_);
        if (eol == std::string_view::npos) eol = s_.size();
        std::string_view line = s_.substr(i_, eol - i_);
        const std::size_t line_start = i_;
        i_ = std::min(eol + 1, s_.size());
        if (doc.strip_tabs)
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        if (line == doc.delimiter) {
          body_end = line_start;
          break;
        }
      }
      if (doc.expands) Reader(s_.substr(body, body_end - body), out_, depth_, ShellReading::AsRun).read_body();
    }
    pending_.clear();
  }

  // The body of a here-document with an unquoted delimiter: text as inside
  // double quotes, without the quotes.
  void read_body() {
    Word scratch;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ = std::min(i_ + 2, s_.size());
      } else if (c == '$') {
        read_dollar(scratch, true);
      } else if (c == '`') {
        read_backtick(scratch);
      } else {
        ++i_;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  ShellLine& out_;
  int depth_;
  bool cautious_;
  std::vector<HereDocument> pending_;
};

}  // namespace

bool is_glob_pattern(std::string_view pattern) {
  bool bracket = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '*' || c == '?') {
      return true;
    } else if (c == '[') {
      bracket = true;
    } else if (c == ']' && bracket) {
      return true;
    }
  }
  return false;
}

bool value_stays_one_word(std::string_view value) {
  return !value.empty() && value.find_first_of(" \t\n*?[\\$`") == std::string_view::npos;
}

std::optional<NamedParameter> next_named_parameter(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find('$', from); i != std::string_view::npos; i = text.find('$', i)) {
    const char d = i + 1 < text.size() ? text[i + 1] : '\0';
    // "$$", "$1", "$@" … are the shell's own, one character each: what
    // follows is text ("$$X" is the process id, then "X").
    if (is_digit(d) || is_special_parameter(d)) {
      i += 2;
      continue;
    }
    const bool braced = d == '{';
    const std::size_t start = i + (braced ? 2 : 1);
    std::size_t end = start;
    while (end < text.size() && (end == start ? is_name_start(text[end]) : is_name_char(text[end]))) ++end;
    if (end == start) {
      i = start;
      continue;
    }
    NamedParameter p{i, end, text.substr(start, end - start), !braced};
    if (braced && end < text.size() && text[end] == '}') {
      p.end = end + 1;
      p.plain = true;
    }
    return p;
  }
  return std::nullopt;
}

SplitWords split_expansions(std::string_view word, bool quoted_part,
                            const std::function<ParameterValue(std::string_view)>& value_of) {
  SplitWords out;
  struct Parameter {
    std::size_t begin, end;
    std::optional<std::string> value;
  };
  std::vector<Parameter> parameters;
  bool one_word_each = true;
  for (auto p = next_named_parameter(word); p; p = next_named_parameter(word, p->end)) {
    // One with an operator leaves the word unknown before it is split.
    if (!p->plain) continue;
    ParameterValue value = value_of(p->name);
    if (!value.value && !value.one_word) {
      out.unknown = true;
      return out;
    }
    one_word_each = one_word_each && (value.value ? value_stays_one_word(*value.value) : value.one_word);
    parameters.push_back({p->begin, p->end, std::move(value.value)});
  }
  if (one_word_each) return out;
  out.as_written = false;
  // A word partly quoted, or a value known only to be one word, leaves the
  // words made unknown.
  if (quoted_part || std::any_of(parameters.begin(), parameters.end(), [](const auto& p) { return !p.value; })) {
    out.unknown = true;
    return out;
  }
  // No part of the word was quoted: every parameter in it is unquoted, and
  // every other character is as written, a glob character live.
  SplitWord current;
  bool started = false;
  auto finish = [&] {
    if (started) out.words.push_back(std::move(current));
    current = SplitWord{};
    started = false;
  };
  std::size_t at = 0;
  for (const Parameter& p : parameters) {
    current.text.append(word.substr(at, p.begin - at));
    started = started || p.begin > at;
    for (const char c : *p.value) {
      if (kDefaultIfs.find(c) != std::string_view::npos) {
        finish();
        continue;
      }
      if (c == '\\' || c == '$' || c == '`') {
        out.unknown = true;
        return out;
      }
      if (c == '*' || c == '?' || c == '[') current.value_glob = true;
      if (!started && c == '-') current.value_dash = true;
      current.text.push_back(c);
      started = true;
    }
    at = p.end;
  }
  current.text.append(word.substr(at));
  started = started || at < word.size();
  finish();
  return out;
}

bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = word.substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  if (name.empty() || !is_name_start(name.front())) return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

std::string_view program_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_shell(std::string_view program) {
  static constexpr std::array<std::string_view, 7> shells{"sh", "bash", "zsh", "dash", "ksh", "mksh", "fish"};
  return std::find(shells.begin(), shells.end(), program) != shells.end();
}

bool leads_a_command(std::string_view word) {
  static constexpr std::array<std::string_view, 9> words{"!",    "{",  "if",    "then", "else",
                                                         "elif", "do", "while", "until"};
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool runs_the_command_after(std::string_view program) {
  static constexpr std::array<std::string_view, 18> runners{
      "sudo",    "doas",   "command",    "builtin", "env",      "exec",   "nohup", "time",    "nice",
      "timeout", "stdbuf", "caffeinate", "arch",    "unbuffer", "ionice", "chrt",  "taskset", "xargs"};
  return std::find(runners.begin(), runners.end(), program) != runners.end();
}

namespace {

// The commands git hands to the shell from its own options: rebase's
// "-x"/"--exec" (run after each commit) and difftool's "-x"/"--extcmd",
// joined as lines of one script. `args` follow the git word.
std::optional<std::string> git_exec_scripts(std::span<const std::string> args) {
  std::size_t k = 0;
  while (k < args.size() && args[k].starts_with("-")) {
    const std::string& o = args[k];
    const bool with_value = o == "-C" || o == "-c" || o == "--git-dir" || o == "--work-tree" || o == "--namespace" ||
                            o == "--super-prefix" || o == "--config-env" || o == "--attr-source";
    k += with_value ? 2 : 1;
  }
  if (k >= args.size() || (args[k] != "rebase" && args[k] != "difftool")) return std::nullopt;
  const std::string_view long_name = args[k] == "rebase" ? "exec" : "extcmd";
  std::optional<std::string> script;
  auto add = [&](std::string_view command) {
    script = script ? *script + "\n" + std::string(command) : std::string(command);
  };
  for (std::size_t j = k + 1; j < args.size(); ++j) {
    const std::string_view o = args[j];
    if (o == "--") break;
    if (o.starts_with("--") && o.size() > 2) {
      const auto eq = o.find('=');
      if (!long_name.starts_with(o.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2))) continue;
      if (eq != std::string_view::npos) add(o.substr(eq + 1));
      else if (j + 1 < args.size()) add(args[++j]);
    } else if (o.starts_with("-x")) {
      if (o.size() > 2) add(o.substr(2));
      else if (j + 1 < args.size()) add(args[++j]);
    }
  }
  return script;
}

}  // namespace

// A program read here is named in `hands_on_a_script` too: readers skip
// the words of any other program.
std::optional<std::string> inner_script(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  const std::string_view name = program_name(words.front());
  const auto args = words.subspan(1);
  auto joined = [](std::span<const std::string> rest) {
    std::string script;
    for (const auto& w : rest) script += w + " ";
    return script;
  };
  if (name == "eval") return joined(args);
  if (name == "git") return git_exec_scripts(args);
  // env splits the string after -S into the command it runs, the words
  // after it added. Its short options cluster: "-vS'…'", "-iS …" and
  // "-0S" carry the string as "-S" does, and "-u", "-C" and "-a" take the
  // rest of the cluster, or the next word, as their value.
  for (std::size_t k = 0; name == "env" && k < args.size(); ++k) {
    const std::string_view w = args[k];
    const auto eq = w.find('=');
    if (w == "--") break;
    if (w == "-") continue;  // "-" alone is -i
    if (w.starts_with("--s") && std::string_view("--split-string").starts_with(w.substr(0, eq))) {
      if (eq != std::string_view::npos) return std::string(w.substr(eq + 1)) + " " + joined(args.subspan(k + 1));
      if (k + 1 < args.size()) return args[k + 1] + " " + joined(args.subspan(k + 2));
      break;
    }
    if (w.starts_with("--")) {
      for (std::string_view with_value : {"--unset", "--chdir", "--argv0"}) {
        if (eq == std::string_view::npos && w.size() > 3 && with_value.starts_with(w)) ++k;
      }
      continue;
    }
    if (w.starts_with("-") && w.size() > 1) {
      for (std::size_t c = 1; c < w.size(); ++c) {
        if (w[c] == 'S') {
          if (c + 1 < w.size()) return std::string(w.substr(c + 1)) + " " + joined(args.subspan(k + 1));
          if (k + 1 < args.size()) return args[k + 1] + " " + joined(args.subspan(k + 2));
          return std::nullopt;
        }
        if (w[c] == 'u' || w[c] == 'C' || w[c] == 'a') {
          if (c + 1 == w.size()) ++k;
          break;
        }
      }
      continue;
    }
    if (!is_assignment(w)) break;
  }
  // su has the user's shell run the string after -c, which clusters like
  // env's: "-lc '…'"; -s, -g, -G and -w take a value.
  for (std::size_t k = 0; name == "su" && k < args.size(); ++k) {
    const std::string_view w = args[k];
    if (w == "--") break;
    if (w.starts_with("--")) {
      for (std::string_view script : {"--command", "--session-command"}) {
        if (w.starts_with(std::string(script) + "=")) return std::string(w.substr(script.size() + 1));
        if (w == script && k + 1 < args.size()) return args[k + 1];
      }
      for (std::string_view with_value : {"--shell", "--group", "--supp-group", "--whitelist-environment"}) {
        if (w == with_value) ++k;
      }
      continue;
    }
    if (!w.starts_with("-") || w.size() < 2) continue;
    for (std::size_t c = 1; c < w.size(); ++c) {
      if (w[c] == 'c') {
        if (c + 1 < w.size()) return std::string(w.substr(c + 1));
        if (k + 1 < args.size()) return args[k + 1];
        return std::nullopt;
      }
      if (std::string_view("sgGw").find(w[c]) != std::string_view::npos) {
        if (c + 1 == w.size()) ++k;
        break;
      }
    }
  }
  if (!is_shell(name)) return std::nullopt;
  bool dash_c = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view w = args[k];
    if (w.starts_with("--")) {
      // bash's start-up file options take the file as the next word.
      if (w == "--rcfile" || w == "--init-file") ++k;
      continue;
    }
    if (w.starts_with("-") || w.starts_with("+")) {
      // -o and -O (+o, +O) take the option's name as the next word.
      if (w.size() == 2 && (w[1] == 'o' || w[1] == 'O')) ++k;
      else dash_c = dash_c || (w[0] == '-' && w.find('c') != std::string_view::npos);
      continue;
    }
    if (dash_c) return std::string(w);
    break;
  }
  return std::nullopt;
}

bool hands_on_a_script(std::string_view program) {
  return program == "eval" || program == "git" || program == "env" || program == "su" || is_shell(program);
}

ShellLine read_shell_line(std::string_view text, ShellReading reading) {
  ShellLine out;
  Reader(text, out, 0, reading).read_list(false);
  return out;
}

}  // namespace tivra_classifier
