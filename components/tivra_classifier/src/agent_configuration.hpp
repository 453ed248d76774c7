#pragma once
// The agent's own configuration: what it reads from its configuration
// folder ("~/.claude", a project's ".claude", the folder the agent runs
// with in the program's tabs) as instructions or programs every later
// session follows. One table for every check: an edit tool's path, a
// redirect's target and every path a writing program (cp, mv, tee, sed -i,
// an archive unpacked …) is given.
//
// Whether names that differ only in case name one file is the file
// system's answer: on a Mac's default disk they do (".Claude/Agents/x.md"
// is the agent's), on Linux's file systems they do not ("src/Shared/Lib"
// is no "shared/lib").
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "tivra_base/utf8.hpp"

namespace tivra_classifier::classifier::agent_configuration {

#if defined(__APPLE__)
inline constexpr bool kFileNamesFoldCase = true;
#else
inline constexpr bool kFileNamesFoldCase = false;
#endif

// The start of a path table's pattern: caseless where names fold case.
inline constexpr std::string_view kPathPatternStart = kFileNamesFoldCase ? "(?i)" : "";

// Folders whose every file the agent reads as its own: helper agents,
// commands, skills, rules, output styles, hook scripts of any kind and
// plugins (which bring hooks of their own).
inline constexpr std::array<std::string_view, 7> kFolders{"agents", "commands", "skills", "rules",
                                                          "output-styles", "hooks", "plugins"};
// Files at the folder's top: the instructions every session reads and the
// agent's sign-in.
inline constexpr std::array<std::string_view, 2> kFiles{"CLAUDE.md", ".credentials.json"};

inline bool same_file_name(std::string_view a, std::string_view b) {
  return kFileNamesFoldCase ? tivra_base::utf8::iequals_ascii(a, b) : a == b;
}

// Whether `relative`, a path below a configuration folder, is the agent's
// configuration.
inline bool is_below(std::string_view relative) {
  if (std::any_of(kFiles.begin(), kFiles.end(), [&](std::string_view f) { return same_file_name(relative, f); }))
    return true;
  const auto slash = relative.find('/');
  if (slash == std::string_view::npos || slash + 1 == relative.size()) return false;
  const std::string_view top = relative.substr(0, slash);
  return std::any_of(kFolders.begin(), kFolders.end(), [&](std::string_view f) { return same_file_name(top, f); });
}

inline std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '.' || c == '-') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Path table rows for a project's or the owner's ".claude" folder: its
// configuration folders' files, and each of its configuration files.
inline std::string folders_pattern() {
  std::string out = std::string(kPathPatternStart) + R"re(\.claude/(?:)re";
  for (std::size_t i = 0; i < kFolders.size(); ++i) {
    if (i > 0) out.push_back('|');
    out += escaped(kFolders[i]);
  }
  return out + ")/.";
}
inline std::string file_pattern(std::string_view file) {
  return std::string(kPathPatternStart) + R"re(\.claude/)re" + escaped(file) + "$";
}

}  // namespace tivra_classifier::classifier::agent_configuration
