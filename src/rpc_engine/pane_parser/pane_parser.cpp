#include "rpc_engine/pane_parser/pane_parser.hpp"

#include <algorithm>
#include <charconv>

#include "tivra_base/utf8.hpp"

namespace rpc_engine::pane_parser {
namespace {

namespace u8 = tivra_base::utf8;
using std::string_view;

constexpr string_view kBar = "\u2502";  // │
constexpr string_view kHeavyBar = "\u2503";  // ┃
constexpr string_view kSelector = "\u276F";  // ❯

// Matching is on ASCII words; lower-casing the ASCII letters is enough for
// every pattern the agent's screen uses.
std::string lower(string_view s) { return u8::ascii_lower(s); }

bool contains(string_view hay, string_view needle) { return hay.find(needle) != string_view::npos; }

std::string first_chars(string_view s, std::size_t n) { return std::string(u8::take_chars(s, n)); }

char32_t first_cp(string_view s) {
  auto cps = u8::to_code_points(u8::take_chars(s, 1));
  return cps.empty() ? 0 : cps[0];
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  // Letters and digits of other scripts; symbol and punctuation blocks are not.
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c == 0xA0 || c == 0xB7 || c == 0xD7 || c == 0xF7) return false;
  return c >= 0xAA;
}

bool all_word_chars(string_view s) {
  for (char32_t c : u8::to_code_points(s))
    if (!is_word_char(c)) return false;
  return true;
}

bool all_digits(string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Consumes one or more ASCII digits from the front.
bool eat_digits(string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  s.remove_prefix(n);
  return true;
}

bool eat(string_view& s, string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

std::vector<string_view> split_newlines(string_view text) {
  std::vector<string_view> out;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    if (end == string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool skippable(string_view line) {
  const string_view t = u8::trim(line);
  return t.empty() || is_prompt_chrome_line(line) || leading_ws(line) >= 2 || is_separator_only(t);
}

}  // namespace

std::size_t leading_ws(string_view line) {
  const string_view t = u8::trim(line);
  string_view s = line;
  if (t.size() > 2 && t.starts_with(kBar)) {
    s = t.substr(kBar.size());
    if (s.empty()) return 0;
  }
  std::size_t n = 0;
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
  return n;
}

bool is_separator_only(string_view s) {
  for (char32_t c : u8::to_code_points(s)) {
    switch (c) {
      case U' ': case U'-': case U'=': case U'_': case 0x00B7: case 0x2014: case 0x2022: case 0x2500: case 0x2502:
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool has_active_selector(string_view line) {
  string_view t = u8::trim(line);
  if (t.size() > 2 && t.starts_with(kBar)) t = u8::trim(t.substr(kBar.size()));
  if (t.empty()) return false;
  return t.starts_with(">") || t.starts_with(kSelector);
}

bool matches_tasks_header(string_view s) {
  if (!eat_digits(s)) return false;
  if (!eat(s, " tasks") && !eat(s, " task")) return false;
  return eat(s, " (") && eat_digits(s) && eat(s, " done, ") && eat_digits(s) && eat(s, " open)");
}

bool matches_turn_summary(string_view text) {
  static constexpr char32_t kStars[] = {0x2722, 0x2726, 0x2727, 0x2733, 0x2736, 0x2737,
                                        0x2738, 0x2739, 0x273A, 0x273B, 0x273D, 0x2217};
  const char32_t first = first_cp(text);
  if (std::find(std::begin(kStars), std::end(kStars), first) == std::end(kStars)) return false;
  string_view rest = text.substr(u8::take_chars(text, 1).size());
  const string_view r = u8::trim_start(rest);
  if (r.size() == rest.size()) return false;  // no white space after the star
  auto space = r.find(' ');
  if (space == string_view::npos) return false;
  const string_view verb = r.substr(0, space);
  if (verb.empty() || !all_word_chars(verb)) return false;
  string_view after = r.substr(space + 1);
  if (!eat(after, "for ")) return false;
  string_view duration = after, extra;
  bool has_extra = false;
  if (auto dot = after.find(" \u00B7 "); dot != string_view::npos) {
    duration = after.substr(0, dot);
    extra = after.substr(dot + string_view(" \u00B7 ").size());
    has_extra = true;
  }
  std::vector<string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto sp = duration.find(' ', start);
    pieces.push_back(duration.substr(start, sp == string_view::npos ? string_view::npos : sp - start));
    if (sp == string_view::npos) break;
    start = sp + 1;
  }
  if (pieces.empty() || pieces.size() > 2) return false;
  for (string_view p : pieces) {
    if (p.size() < 2) return false;
    const char unit = p.back();
    if (unit != 'h' && unit != 'm' && unit != 's') return false;
    if (!all_digits(p.substr(0, p.size() - 1))) return false;
  }
  if (!has_extra) return true;
  auto sp = extra.find(' ');
  if (sp == string_view::npos) return false;
  string_view number = extra.substr(0, sp);
  const string_view unit = extra.substr(sp + 1);
  if (number.empty() || unit.empty()) return false;
  if (number.ends_with("k")) number.remove_suffix(1);
  if (number.empty() || number[0] < '0' || number[0] > '9') return false;
  if (!std::all_of(number.begin(), number.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return false;
  return all_word_chars(unit);
}

bool is_working_indicator(string_view line) {
  const string_view t = u8::trim(line);
  if (t.empty()) return false;
  const std::string l = lower(t);
  if (contains(l, "esc to interrupt") || contains(l, "crafting")) return true;
  if (contains(l, "thinking") && (contains(l, "token") || contains(l, "thought for"))) return true;
  for (string_view glyph : {"\u2722", "\u2736", "\u273D", "\u2733", "\u2692", "\u273B"}) {
    if (contains(t, glyph) && (contains(l, "token") || contains(l, "s \u00B7") || contains(l, "s |"))) return true;
  }
  return false;
}

std::optional<std::pair<std::int64_t, std::string>> parse_prompt_option_line(string_view line) {
  string_view s = u8::trim(line);
  for (;;) {
    bool stripped = false;
    for (string_view m : {string_view(">"), string_view("\u00B7"), string_view("\u2022"), kBar, kSelector}) {
      if (s.starts_with(m)) {
        s = u8::trim(s.substr(m.size()));
        stripped = true;
        break;
      }
    }
    if (!stripped) break;
  }
  if (s.empty()) return std::nullopt;
  while (s.size() >= 3 && s.ends_with(kBar)) {
    s = u8::trim(s.substr(0, s.size() - kBar.size()));
    if (s.empty()) return std::nullopt;
  }
  const auto dot = s.find('.');
  if (dot == string_view::npos || dot == 0) return std::nullopt;
  string_view num = s.substr(0, dot);
  bool negative = false;
  if (num[0] == '+' || num[0] == '-') {
    negative = num[0] == '-';
    num.remove_prefix(1);
  }
  if (!all_digits(num)) return std::nullopt;
  std::int64_t value = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
  if (ec != std::errc()) return std::nullopt;
  if (negative) value = -value;
  if (value < 1 || value > 9) return std::nullopt;
  const string_view label = u8::trim(s.substr(dot + 1));
  if (label.empty()) return std::nullopt;
  if (u8::char_count(label) > 40) return std::pair{value, std::string(u8::take_chars(label, 37)) + "\u2026"};
  return std::pair{value, std::string(label)};
}

bool is_prompt_chrome_line(string_view line) {
  const string_view t = u8::trim(line);
  if (t.empty()) return true;
  if (t.starts_with("\u256D") || t.starts_with("\u2570") || t.starts_with("\u2500")) return true;
  string_view text = t;
  if (t.starts_with(kBar) && t.ends_with(kBar) && t.size() >= 2 * kBar.size()) {
    text = u8::trim(t.substr(kBar.size(), t.size() - 2 * kBar.size()));
    if (text.empty()) return true;
  } else if (t == kBar) {
    return true;
  }
  const std::string l = lower(text);
  for (string_view hint : {"esc to interrupt", "esc to cancel", "press up to edit", "tab to amend", "ctrl+t to hide tasks",
                           "ctrl+e to explain", "shift+tab to", "to navigate", "enter to select", "to select",
                           "? for shortcuts", "how is claude doing this session"})
    if (contains(l, hint)) return true;
  if (l.size() >= 5) {
    if (l.starts_with("ctrl+")) {
      const string_view after = string_view(l).substr(5);
      if (auto sp = after.find(' '); sp != string_view::npos && after.substr(sp).starts_with(" to ")) return true;
    }
    for (string_view p : {"bypass permissions on", "bypass permissions off", "auto-accept edits on", "auto-accept edits off",
                          "accept edits on", "accept edits off", "plan mode on", "plan mode off",
                          "showing detailed transcript"})
      if (l.starts_with(p)) return true;
  }
  if (contains(text, "\u2191\u2193") || contains(text, "\u2191/\u2193") || text.starts_with("\u23F5") ||
      text.starts_with("\u23F8"))
    return true;
  if (text.starts_with(">")) {
    const string_view r = u8::trim(text.substr(1));
    const std::string lr = lower(r);
    if (r.empty() || lr.starts_with("try ") || lr.starts_with("try\"") || lr.starts_with("try\u201C")) return true;
  }
  for (string_view p : {kSelector, string_view("\u2714"), string_view("\u2713"), string_view("\u2610"),
                        string_view("\u25A1"), string_view("\u2026"), string_view("...")})
    if (text.starts_with(p)) return true;
  if (matches_tasks_header(text) || matches_turn_summary(text)) return true;
  for (string_view w : {"amend", "cancel", "select", "explain", "navigate", "interrupt", "shortcuts"})
    if (l == w) return true;
  return text == ">";
}

bool is_framed_row(string_view line) {
  const string_view t = u8::trim(line);
  return t.starts_with(kBar) || t.starts_with(kHeavyBar);
}

bool is_block_edge(string_view line) {
  string_view t = u8::trim(line);
  if (t.starts_with(kBar) || t.starts_with(kHeavyBar)) t = u8::trim(t.substr(kBar.size()));
  for (string_view glyph : {"\u256D", "\u2570", "\u256E", "\u256F", "\u2500", "\u2550"})
    if (t.starts_with(glyph)) return true;
  return false;
}

std::string join_collected(const std::vector<std::pair<std::int64_t, std::string>>& collected) {
  std::string out;
  for (const auto& [n, label] : collected) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + "." + label;
  }
  return out;
}

PromptSearch detect_pane_prompt_options_with_reason(string_view pane_text) {
  if (pane_text.empty()) return {{}, "empty-pane", ""};
  const auto all = split_newlines(pane_text);
  const std::size_t first = all.size() > 25 ? all.size() - 25 : 0;
  const std::vector<string_view> tail(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  std::string snippet;
  for (std::size_t i = tail.size() > 6 ? tail.size() - 6 : 0; i < tail.size(); ++i) {
    if (!snippet.empty()) snippet += " | ";
    snippet += tail[i];
  }
  snippet = first_chars(snippet, 400);

  std::optional<std::size_t> found;
  for (std::size_t k = tail.size(); k-- > 0;) {
    const string_view line = tail[k];
    if (parse_prompt_option_line(line)) {
      found = k;
      break;
    }
    if (is_working_indicator(line))
      return {{}, "working-indicator", "matched='" + first_chars(u8::trim(line), 60) + "' tail=[" + snippet + "]"};
    if (skippable(line)) continue;
    return {{}, "substantive-line-below", "aborted-at='" + first_chars(u8::trim(line), 60) + "' tail=[" + snippet + "]"};
  }
  if (!found) return {{}, "no-option-lines-in-tail", "tail=[" + snippet + "]"};

  // The options are the menu block's own: numbered lines above its box or
  // section (the agent's earlier list) never join them.
  std::vector<std::pair<std::int64_t, std::string>> collected;
  std::optional<string_view> selector;
  std::size_t top = *found;
  const bool framed = is_framed_row(tail[*found]);
  for (std::size_t k = *found + 1; k-- > 0;) {
    const string_view line = tail[k];
    if (is_block_edge(line) || (framed && !is_framed_row(line))) break;
    if (auto opt = parse_prompt_option_line(line)) {
      collected.push_back(std::move(*opt));
      if (has_active_selector(line)) selector = line;
      top = k;
      continue;
    }
    if (skippable(line)) continue;
    break;
  }
  std::reverse(collected.begin(), collected.end());
  if (collected.size() < 2) return {{}, "too-few-options-" + std::to_string(collected.size()), ""};
  for (std::size_t i = 0; i < collected.size(); ++i)
    if (collected[i].first != static_cast<std::int64_t>(i + 1))
      return {{}, "non-contiguous-numbering", "collected=" + join_collected(collected)};
  if (!selector)
    return {{}, "no-active-selector", "collected=" + join_collected(collected) + " tail=[" + snippet + "]"};
  std::vector<PaneOption> options;
  for (const auto& [n, label] : collected) options.push_back(PaneOption{label, n});
  return {std::move(options), "active-prompt",
          "selector-on='" + first_chars(u8::trim(*selector), 60) + "' options=" + join_collected(collected),
          first + top};
}

}  // namespace rpc_engine::pane_parser
