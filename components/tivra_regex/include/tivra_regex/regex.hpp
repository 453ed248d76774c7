#pragma once
// The one regular-expression engine of the system: PCRE2 in UTF mode with
// Unicode-aware \w, \s, \b and \d, "$" meaning the end of the whole text
// (unless the pattern asks for multi-line), leftmost-first alternation.
//
// A `Regex` compiles its pattern on first use, exactly once even when many
// threads ask together, and is then shared read-only. A pattern whose every
// match must hold one of a few plain words (`required_words`) is not even
// compiled for a text that holds none of them: that search is NoMatch at
// once, which spares a short-lived process most of its compiling.
//
// Every search runs under a match limit and a depth limit, counted in the
// engine's steps: the texts searched are untrusted, and a backtracking
// engine must not hang on them. Steps, never time: the same text gives the
// same outcome on an idle machine and on a loaded one, first use or
// thousandth. A search that gives up reports `Outcome::LimitHit`, distinct
// from "no match", and the caller decides what not knowing means.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivra_regex {

enum class Outcome : std::uint8_t {
  NoMatch,
  Match,
  // The search gave up (match or depth limit), or the pattern could
  // not be compiled. Whether anything matches is unknown. (A text without
  // any of the pattern's required words is NoMatch all the same.)
  LimitHit,
};

struct Options {
  // "^" and "$" also match at line starts and ends.
  bool multiline = false;
  // Case-insensitive for the whole pattern (same as a leading "(?i)").
  bool caseless = false;
};

// Bounds of one search, in the engine's steps.
struct Limits {
  // Backtracking steps allowed for the attempt at one start position.
  std::uint32_t match_limit = 200'000;
  // Nesting of backtracking frames.
  std::uint32_t depth_limit = 20'000;
};

// The groups of one match: byte offsets into the subject searched.
class Captures {
 public:
  Captures() = default;
  Captures(std::string_view subject, std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans,
           std::vector<std::pair<std::string, std::size_t>> names);

  // Group 0 is the whole match. Nothing when the group did not take part.
  std::optional<std::string_view> group(std::size_t index) const;
  std::optional<std::string_view> named(std::string_view name) const;
  std::size_t begin(std::size_t index = 0) const;
  std::size_t end(std::size_t index = 0) const;
  std::size_t group_count() const { return spans_.size(); }

 private:
  std::string_view subject_;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans_;
  std::vector<std::pair<std::string, std::size_t>> names_;
};

struct FindResult {
  Outcome outcome = Outcome::NoMatch;
  std::optional<Captures> captures;  // set when outcome == Match
};

// Words of which every match of a pattern holds at least one, read from the
// pattern's text: in each top-level alternative, a run of literal
// characters that must appear one after another, or a group that must match
// and whose own alternatives each have such words. `words` is empty when
// the pattern does not show them plainly (an alternative with no mandatory
// literal, or any construct the reading leaves to the engine: option
// settings other than a leading "(?i)", verbs, "\Q" quoting, hex and
// property escapes, back references, conditionals, recursion).
struct RequiredWords {
  std::vector<std::string> words;
  bool caseless = false;  // the words are lower case and match in either case
  // False when `text` holds none of the words, so no match is possible.
  bool may_match(std::string_view text) const;
  // The last offset of `text` from which the rest of it may still match
  // (`may_match` of the rest is true there and false from every later
  // offset): text.size() when the pattern shows no words, npos when no
  // offset may.
  std::size_t last_start(std::string_view text) const;
};
// `caseless`: the pattern is searched without regard to case.
RequiredWords required_words(std::string_view pattern, bool caseless = false);

class AnchoredMatcher;

class Regex {
 public:
  explicit Regex(std::string pattern, Options options = {}, Limits limits = {});
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // Is the pattern found anywhere in `subject` (at or after `start`)?
  Outcome search(std::string_view subject, std::size_t start = 0) const;
  // A limit hit reads as "no match": for tests whose match grants something.
  bool is_match(std::string_view subject) const { return search(subject) == Outcome::Match; }
  // A limit hit reads as a match: for tests whose match is the cautious
  // answer (a danger found, a disqualifier present).
  bool is_match_or_limit(std::string_view subject) const { return search(subject) != Outcome::NoMatch; }

  // The leftmost match with its groups.
  FindResult find(std::string_view subject, std::size_t start = 0) const;
  // Appends every non-overlapping match, left to right, to `out`: Match
  // when one or more were found, NoMatch for none, LimitHit when the walk
  // stopped early (`out` then holds the matches found before).
  Outcome find_all(std::string_view subject, std::vector<Captures>& out) const;

  // Compiles now (if not yet) and says whether the pattern is usable.
  bool compiles() const;
  const std::string& pattern() const { return pattern_; }

 private:
  friend class AnchoredMatcher;
  struct Compiled;
  static std::unique_ptr<Compiled> compile(const std::string& pattern, const Options& options, bool invalid_utf);
  Compiled* compiled() const;
  // The same pattern for subjects known to be valid UTF-8, which the engine
  // then takes without scanning them first.
  Compiled* compiled_for_valid_text() const;
  FindResult find_from(std::string_view subject, std::size_t start, bool known_valid) const;
  FindResult find_from(Compiled* compiled, std::string_view subject, std::size_t start, bool known_valid) const;

  // False when the text from `start` holds none of the required words.
  bool may_match(std::string_view subject, std::size_t start) const;

  std::string pattern_;
  Options options_;
  Limits limits_;
  RequiredWords words_;
  mutable std::once_flag once_;
  mutable std::atomic<Compiled*> compiled_{nullptr};
  mutable std::once_flag valid_text_once_;
  mutable std::atomic<Compiled*> valid_text_compiled_{nullptr};
};

// One pattern tried at many offsets of one text: at each, whether a match
// begins right there, the text read as if it began at the offset (nothing
// before it is looked at). Only that attempt is made: a match that would
// begin further on does not count, and neither does a later start giving
// up on its steps. An offset inside a character (a UTF-8 continuation
// byte) begins none, and an invalid UTF-8 sequence ends what a match may
// read, as it does for `search` (it is no end of line for "$").
//
// The text's UTF-8 and the pattern's required words are looked at once,
// when the matcher is made; each attempt then costs only what the engine
// reads from its offset. Trying every offset of a chain ("sudo sudo …")
// costs about the text's length, where a search of each rest would cost
// the rest's length every time.
class AnchoredMatcher {
 public:
  // Both must outlive the matcher.
  AnchoredMatcher(const Regex& re, std::string_view text);
  Outcome at(std::size_t offset) const;

 private:
  const Regex& re_;
  std::string_view text_;
  std::size_t last_start_;
  // Where each invalid UTF-8 sequence begins, in order: looked for at the
  // first attempt the required words leave to the engine, as most
  // patterns tried on a text make none.
  mutable std::optional<std::vector<std::size_t>> invalid_;
};


// `text` with every regular-expression metacharacter escaped, so that it
// matches itself literally.
std::string escape(std::string_view text);

}  // namespace tivra_regex
