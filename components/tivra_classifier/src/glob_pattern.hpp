#pragma once
// One part of a glob (the text between two "/"), read and matched as bash
// matches a file name by default: "*" any run of characters, "?" any one,
// a backslash making the next character match only itself, and "[…]" one
// character of a set: "!" or "^" first to negate it, "]" first as itself,
// "-" first or last as itself, ranges by character code between bytes
// (bash's default "globasciiranges") and by the locale's collation beyond
// them, and bash's classes ("[:alpha:]" … and its own "[:word:]" and
// "[:ascii:]").
//
// A form whose reading is not plain enough to be sure of bash's answer is
// no pattern here: an equivalence class "[=a=]", a collating symbol
// "[.a.]", a class bash does not know, a "[" that does not close, a "-"
// between a range or a class and another character, a range that begins
// or ends with "[", "]" or "-", a trailing backslash. The caller takes
// such a glob as unknown.
//
// Characters are the thread's locale's: several bytes each in UTF-8, a
// byte each in the C locale. Reading and matching run in that locale.
#include <optional>
#include <string_view>
#include <vector>

namespace tivra_classifier::classifier::words {

// The work matching may do, counted in steps as the matcher takes them: a
// byte of a name decoded, a place of the name tried against the pattern,
// a range or a class of a set compared (a comparison by the locale's
// collation counting as kCollationSteps, for it costs that much more).
// Never time: the same names get the same answer on any machine, however
// loaded.
struct MatchWork {
  static constexpr std::size_t kCollationSteps = 16;
  std::size_t steps = 0;
  std::size_t limit = 0;
  bool spent() const { return steps > limit; }
};

class GlobPattern {
 public:
  // Nothing when the part is no text in the locale or holds a form bash
  // may read otherwise than as written above.
  static std::optional<GlobPattern> read(std::string_view part, bool multibyte);

  // Whether the name matches; nothing when it is no text in the locale
  // (bash matches such a name by rules of its own), or when `work` is
  // spent before the answer is known. The steps taken are added to `work`.
  std::optional<bool> matches(std::string_view name, MatchWork& work) const;

 private:
  enum class Kind { Char, Any, Run, Set };
  // The classes bash knows.
  enum class Class { Alnum, Alpha, Ascii, Blank, Cntrl, Digit, Graph, Lower, Print, Punct, Space, Upper, Word, Xdigit };
  struct Range {
    wchar_t low, high;
  };
  struct Element {
    Kind kind = Kind::Char;
    wchar_t c = 0;  // Char
    // Set: its characters (as ranges of one), ranges and classes.
    bool negated = false;
    std::vector<Range> ranges;
    std::vector<Class> classes;
  };

  explicit GlobPattern(bool multibyte) : multibyte_(multibyte) {}
  static std::optional<Element> read_set(const std::vector<wchar_t>& p, std::size_t& i);
  std::optional<bool> element_matches(const Element& e, wchar_t c, MatchWork& work) const;
  bool in_class(Class k, wchar_t c) const;

  bool multibyte_;
  std::vector<Element> elements_;
  // The name being matched, as characters: kept to spare a list per name.
  mutable std::vector<wchar_t> name_;
};

}  // namespace tivra_classifier::classifier::words
