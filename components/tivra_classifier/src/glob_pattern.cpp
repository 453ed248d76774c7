#include "glob_pattern.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cwchar>
#include <cwctype>
#include <utility>

namespace tivra_classifier::classifier::words {

namespace {

// The text as characters of the thread's locale; false when it is none.
bool decode_glob_text(std::string_view text, bool multibyte, std::vector<wchar_t>& out) {
  out.clear();
  if (!multibyte) {
    for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return true;
  }
  std::mbstate_t state{};
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    wchar_t c = 0;
    const std::size_t used = std::mbrtowc(&c, at, static_cast<std::size_t>(end - at), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) || used == 0) return false;
    out.push_back(c);
    at += used;
  }
  return true;
}

}  // namespace

std::optional<GlobPattern::Element> GlobPattern::read_set(const std::vector<wchar_t>& p, std::size_t& i) {
  // `i` is just past the "[".
  constexpr std::array<std::pair<std::wstring_view, Class>, 14> kClasses{{
      {L"alnum", Class::Alnum}, {L"alpha", Class::Alpha}, {L"ascii", Class::Ascii}, {L"blank", Class::Blank},
      {L"cntrl", Class::Cntrl}, {L"digit", Class::Digit}, {L"graph", Class::Graph}, {L"lower", Class::Lower},
      {L"print", Class::Print}, {L"punct", Class::Punct}, {L"space", Class::Space}, {L"upper", Class::Upper},
      {L"word", Class::Word},   {L"xdigit", Class::Xdigit},
  }};
  const std::size_t n = p.size();
  Element set;
  set.kind = Kind::Set;
  if (i < n && (p[i] == L'!' || p[i] == L'^')) {
    set.negated = true;
    ++i;
  }
  bool first = true;
  // One character of the set, as written or escaped: nothing past the end.
  auto one_char = [&](bool range_end) -> std::optional<wchar_t> {
    if (i >= n) return std::nullopt;
    wchar_t c = p[i++];
    if (c == L'\\') {
      if (i >= n) return std::nullopt;
      return p[i++];
    }
    // "[" may open a class, an equivalence class or a collating symbol.
    if (range_end && (c == L'[' || c == L']' || c == L'-')) return std::nullopt;
    return c;
  };
  for (;;) {
    if (i >= n) return std::nullopt;  // a "[" that does not close
    const wchar_t c = p[i];
    if (c == L']' && !first) {
      ++i;
      return set;
    }
    if (c == L'[' && i + 1 < n && (p[i + 1] == L'=' || p[i + 1] == L'.')) return std::nullopt;
    if (c == L'[' && i + 1 < n && p[i + 1] == L':') {
      std::size_t close = i + 2;
      while (close + 1 < n && !(p[close] == L':' && p[close + 1] == L']')) ++close;
      if (close + 1 >= n) return std::nullopt;
      const std::wstring_view name(p.data() + i + 2, close - (i + 2));
      const auto known = std::find_if(kClasses.begin(), kClasses.end(), [&](const auto& k) { return k.first == name; });
      if (known == kClasses.end()) return std::nullopt;
      set.classes.push_back(known->second);
      i = close + 2;
      first = false;
      continue;
    }
    // A "-" neither first nor last follows a range or a class, which bash
    // reads as a character of its own where others read a range.
    if (c == L'-' && !first && !(i + 1 < n && p[i + 1] == L']')) return std::nullopt;
    const bool may_start_range = !(c == L'[' || c == L']' || c == L'-');
    const auto low = one_char(false);
    if (!low) return std::nullopt;
    if (i + 1 < n && p[i] == L'-' && p[i + 1] != L']') {
      if (!may_start_range) return std::nullopt;
      ++i;
      const auto high = one_char(true);
      if (!high) return std::nullopt;
      set.ranges.push_back({*low, *high});
    } else {
      set.ranges.push_back({*low, *low});
    }
    first = false;
  }
}

std::optional<GlobPattern> GlobPattern::read(std::string_view part, bool multibyte) {
  GlobPattern pattern(multibyte);
  std::vector<wchar_t> p;
  if (!decode_glob_text(part, multibyte, p)) return std::nullopt;
  for (std::size_t i = 0; i < p.size();) {
    const wchar_t c = p[i++];
    Element e;
    if (c == L'\\') {
      // A trailing backslash matches nothing in bash.
      if (i >= p.size()) return std::nullopt;
      e.c = p[i++];
    } else if (c == L'*') {
      if (!pattern.elements_.empty() && pattern.elements_.back().kind == Kind::Run) continue;
      e.kind = Kind::Run;
    } else if (c == L'?') {
      e.kind = Kind::Any;
    } else if (c == L'[') {
      auto set = read_set(p, i);
      if (!set) return std::nullopt;
      e = std::move(*set);
    } else {
      e.c = c;
    }
    pattern.elements_.push_back(std::move(e));
  }
  return pattern;
}

bool GlobPattern::in_class(Class k, wchar_t c) const {
  if (!multibyte_) {
    const int b = static_cast<int>(c);
    switch (k) {
      case Class::Alnum: return std::isalnum(b) != 0;
      case Class::Alpha: return std::isalpha(b) != 0;
      case Class::Ascii: return b <= 0x7f;
      case Class::Blank: return std::isblank(b) != 0;
      case Class::Cntrl: return std::iscntrl(b) != 0;
      case Class::Digit: return std::isdigit(b) != 0;
      case Class::Graph: return std::isgraph(b) != 0;
      case Class::Lower: return std::islower(b) != 0;
      case Class::Print: return std::isprint(b) != 0;
      case Class::Punct: return std::ispunct(b) != 0;
      case Class::Space: return std::isspace(b) != 0;
      case Class::Upper: return std::isupper(b) != 0;
      case Class::Word: return std::isalnum(b) != 0 || b == '_';
      case Class::Xdigit: return std::isxdigit(b) != 0;
    }
    return false;
  }
  const auto w = static_cast<std::wint_t>(c);
  switch (k) {
    case Class::Alnum: return std::iswalnum(w) != 0;
    case Class::Alpha: return std::iswalpha(w) != 0;
    case Class::Ascii: return w <= 0x7f;
    case Class::Blank: return std::iswblank(w) != 0;
    case Class::Cntrl: return std::iswcntrl(w) != 0;
    case Class::Digit: return std::iswdigit(w) != 0;
    case Class::Graph: return std::iswgraph(w) != 0;
    case Class::Lower: return std::iswlower(w) != 0;
    case Class::Print: return std::iswprint(w) != 0;
    case Class::Punct: return std::iswpunct(w) != 0;
    case Class::Space: return std::iswspace(w) != 0;
    case Class::Upper: return std::iswupper(w) != 0;
    case Class::Word: return std::iswalnum(w) != 0 || w == L'_';
    case Class::Xdigit: return std::iswxdigit(w) != 0;
  }
  return false;
}

std::optional<bool> GlobPattern::element_matches(const Element& e, wchar_t c, MatchWork& work) const {
  switch (e.kind) {
    case Kind::Char: return e.c == c;
    case Kind::Any: return true;
    case Kind::Run: return false;
    case Kind::Set: break;
  }
  // bash compares a character with each end of a range (a character of
  // the set being a range of one) by code where both are bytes (its default
  // "globasciiranges"), and by the locale's collation where either is more
  // in a multibyte locale. Two characters that collate as one leave bash's
  // answer to the locale's tables: unknown here.
  auto order = [&](wchar_t a, wchar_t b) -> std::optional<int> {
    if (a == b) return 0;
    const auto ua = static_cast<unsigned long>(a), ub = static_cast<unsigned long>(b);
    if (!multibyte_ || (ua <= 0xff && ub <= 0xff)) return ua < ub ? -1 : 1;
    work.steps += MatchWork::kCollationSteps;
    const wchar_t sa[2] = {a, L'\0'}, sb[2] = {b, L'\0'};
    const int r = std::wcscoll(sa, sb);
    if (r == 0) return std::nullopt;
    return r;
  };
  bool in = false;
  for (const Range& r : e.ranges) {
    ++work.steps;
    const auto from = order(c, r.low), to = order(c, r.high);
    // A range whose end comes before its start matches nothing.
    const auto ends = order(r.low, r.high);
    if (!from || !to || !ends) return std::nullopt;
    if (*ends <= 0 && *from >= 0 && *to <= 0) {
      in = true;
      break;
    }
  }
  for (std::size_t k = 0; !in && k < e.classes.size(); ++k) {
    ++work.steps;
    in = in_class(e.classes[k], c);
  }
  return in != e.negated;
}

std::optional<bool> GlobPattern::matches(std::string_view name, MatchWork& work) const {
  work.steps += name.size();
  if (work.spent() || !decode_glob_text(name, multibyte_, name_)) return std::nullopt;
  // Each "*" tried at the fewest characters first, going back to the last
  // one on a mismatch: no more than pattern × name places tried.
  std::size_t p = 0, n = 0;
  std::size_t star = elements_.size(), resume = 0;
  while (n < name_.size()) {
    if (++work.steps > work.limit) return std::nullopt;
    if (p < elements_.size() && elements_[p].kind == Kind::Run) {
      star = p++;
      resume = n;
      continue;
    }
    const auto one =
        p < elements_.size() ? element_matches(elements_[p], name_[n], work) : std::optional<bool>(false);
    if (!one) return std::nullopt;
    if (*one) {
      ++p;
      ++n;
    } else if (star != elements_.size()) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < elements_.size() && elements_[p].kind == Kind::Run) ++p;
  return p == elements_.size();
}

}  // namespace tivra_classifier::classifier::words
