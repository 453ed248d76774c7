#pragma once
// The names a glob becomes, matched as bash matches them by default: "*",
// "?" and "[…]" (classes, ranges, "!" or "^" to negate), a quoted or
// escaped character matching only itself; a name beginning with "." only
// where the pattern's part begins with "." itself, "." and ".." never; no
// extended patterns, no "**"; a pattern that matches nothing stays as
// written. The names come sorted byte by byte (the shell sorts by the
// locale's collation, which in the C locale is the same): the order only
// says which name lands where, and a name the order could put among a
// program's options is judged apart by the reader of a line's commands.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::classifier::words {

// What one line's globs may read in all, counted in names compared: past
// it every further glob of the line is unknown, so that judging a line
// stays bounded by its length, whatever the folders hold.
struct GlobBudget {
  std::size_t names_compared = 0;
};

struct GlobExpansion {
  // The names could not all be found (a folder that cannot be listed, a
  // variable this process lacks in the folder part, more names, bytes or
  // folders than the bounds allow, a relative pattern where an earlier cd
  // went somewhere the line does not tell).
  bool unknown = false;
  // The names matched; empty when none did (the word stays as written).
  std::vector<std::string> names;
};

// `pattern` (quoted characters escaped with a backslash) matched in each of
// `folders` (a relative pattern; an absolute one, or one led by "~" or
// "$HOME", is matched where it points), their names merged. Without a
// folder a relative pattern matches nothing: it is judged as written.
GlobExpansion expand_glob(std::string_view pattern, const std::vector<std::string>& folders, bool folder_unknown,
                          GlobBudget& budget);

}  // namespace tivra_classifier::classifier::words
