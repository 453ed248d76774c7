#pragma once
// Small exact tools for shell text and paths: POSIX word splitting, Python
// value rendering, home expansion, real paths of paths that may not exist,
// the operands of rm, and single-file writes.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"

namespace tivra_risk_classifier {

// POSIX shell words (no comments, operators, variables or globbing), the
// first `max_words` of them; nothing when a quote is left open or the text
// ends in a backslash.
std::optional<std::vector<std::string>> shlex_split(std::string_view text,
                                                    std::size_t max_words = std::numeric_limits<std::size_t>::max());
// Those words, or the text split at white space when a quote is left open.
std::vector<std::string> shlex_split_or_blanks(std::string_view text,
                                               std::size_t max_words = std::numeric_limits<std::size_t>::max());
// How Python prints the value ({'a': [1, True, None]}).
std::string python_repr(const tivra_base::Json& value);
std::string python_repr_str(std::string_view text);
// "~" and "~/..." against HOME ("/" when unset).
std::string expanduser(std::string_view path);
// Absolute (relative paths join HOME), normalised, links of the existing
// prefix resolved; the path need not exist.
std::string realpath(std::string_view path);
// The given folder when not empty, else the process's working folder, else "/".
std::string resolve_base(std::optional<std::string_view> cwd);
// Operands after the first rm word.
std::vector<std::string> rm_targets(std::string_view command);
bool is_single_file_write(std::string_view command);
std::string single_file_target(std::string_view command);

}  // namespace tivra_risk_classifier
