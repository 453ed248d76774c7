#pragma once
// The names a line's globs become, matched as bash matches them by default
// in the agent's locale: "*", "?" and "[…]" character by character (see
// glob_pattern.hpp), a quoted or escaped character matching only itself;
// a name beginning with "." only where the pattern's part
// begins with "." itself, "." and ".." never; no extended patterns, no
// "**"; a pattern that matches nothing stays as written. The names come in
// the order of the locale's collation, as bash sorts them.
//
// Besides the matching, what the line's globs may cost and when they cannot
// be told at all: an option of the environment or of an earlier command
// that changes how bash matches, a locale bash takes that this process
// cannot load, a bracket form read otherwise than plainly, a name that is
// no text in the locale, more names in all than one line may make. Which
// names the program may read as options is decided here too.
#include <clocale>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "glob_pattern.hpp"

namespace tivra_classifier::classifier::words {

struct GlobExpansion {
  // The names could not all be found (a folder that cannot be listed, a
  // variable this process lacks in the folder part, more names, bytes or
  // folders than the bounds allow, a relative pattern where an earlier cd
  // went somewhere the line does not tell, a name or a pattern that is no
  // text in the locale).
  bool unknown = false;
  // The names matched; empty when none did (the word stays as written).
  std::vector<std::string> names;
};

// The locale bash matches and sorts names in, as bash sets it from the
// environment (LC_ALL, else LC_CTYPE and LC_COLLATE, else LANG, else "C"):
// where the environment names a locale this machine lacks, bash warns and
// takes the C locale, and so does this. Made the thread's locale only while
// a match runs.
class GlobLocale {
 public:
  // The locale for the environment as it stands. Loading one maps its
  // files and dropping it unmaps them, which each reading of a line would
  // pay for again: the last one is kept on this thread for as long as the
  // variables that chose it hold the same values.
  static std::shared_ptr<const GlobLocale> for_environment();

  ~GlobLocale();
  GlobLocale(const GlobLocale&) = delete;
  GlobLocale& operator=(const GlobLocale&) = delete;
  // Nothing when the locale bash takes cannot be told or loaded.
  locale_t handle() const { return locale_; }
  // Characters take more than one byte (UTF-8 …).
  bool multibyte() const { return multibyte_; }

 private:
  explicit GlobLocale(locale_t locale);

  locale_t locale_ = locale_t{};
  bool multibyte_ = false;
};

// The globs of one line: each pattern matched once per folder list, the
// names shared by every word that makes them, and all of them bounded by
// the line (names compared, the steps of matching them, names made and
// their bytes): past the bounds a glob is unknown, so that judging a line
// stays bounded by its length, whatever the folders hold and however long
// its patterns are.
class LineGlobs {
 public:
  LineGlobs();

  // The names `pattern` (quoted characters escaped with a backslash) makes
  // in each of `folders` (a relative pattern; an absolute one, or one led
  // by "~" or "$HOME", where it points). Without a folder a relative
  // pattern matches nothing: it is judged as written. The names count
  // against the line's bound each time they are used.
  std::shared_ptr<const GlobExpansion> names(const std::string& pattern, const std::vector<std::string>& folders,
                                             bool folder_unknown);
  // Whether a pattern, a value the shell matches, matches a name (or may):
  // names it makes do not count against the bound.
  bool may_match(const std::string& pattern, const std::vector<std::string>& folders, bool folder_unknown);

  // The folders the line's commands run in changed: earlier names no longer hold.
  void folders_changed() { cache_.clear(); }
  // A command after which the shell matches otherwise than by default
  // ("shopt" naming a glob option, GLOBIGNORE set): the line's later globs
  // are unknown.
  void after_command(const std::vector<std::string>& words);
  // The environment or a command of the line changed how the shell matches.
  bool options_changed() const { return options_changed_; }

  // Whether a name at `k` that begins with "-" reaches the program at `at`
  // as an operand, or as an option that cannot run, write or delete
  // anything: after a "--" (find reads its expression after one too), or
  // for a tool that stays a read whatever words it gets. `first_dashes` is
  // where the first "--" after the program is (words.size() when none).
  static bool dash_name_is_operand(const std::vector<std::string>& words, std::size_t at, std::size_t k,
                                   std::size_t first_dashes);

 private:
  std::shared_ptr<const GlobExpansion> match(const std::string& pattern, const std::vector<std::string>& folders,
                                             bool folder_unknown);

  std::shared_ptr<const GlobLocale> locale_;
  bool options_changed_ = false;
  std::unordered_map<std::string, std::shared_ptr<const GlobExpansion>> cache_;
  std::size_t names_compared_ = 0;
  MatchWork match_work_;
  std::size_t names_made_ = 0;
  std::size_t bytes_made_ = 0;
};

}  // namespace tivra_classifier::classifier::words
