#include "glob_words.hpp"

#include <fnmatch.h>

#include <algorithm>

#include "command_words.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

// One glob gives no more names than this, nor more text, and lists no
// more folders: like a brace list too large, it is unknown past them.
constexpr std::size_t kMaxGlobNames = 256;
constexpr std::size_t kMaxGlobBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxGlobFolders = 256;
// A folder holding more names than this is not listed in full.
constexpr std::size_t kMaxFolderEntries = 1U << 16;
// What one line's globs compare in all.
constexpr std::size_t kMaxNamesCompared = std::size_t{1} << 20;

std::string glob_part_unescaped(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '\\' && i + 1 < part.size()) ++i;
    out.push_back(part[i]);
  }
  return out;
}

std::vector<std::string_view> pattern_parts(std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= pattern.size()) {
    const std::size_t slash = pattern.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? pattern.size() : slash;
    if (end > i) parts.push_back(pattern.substr(i, end - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return parts;
}

// A name the pattern's part matches: a leading "." only by a leading "."
// of the part, written or escaped.
bool part_matches(const std::string& part, const std::string& name) {
  if (name.starts_with(".") && !part.starts_with(".") && !part.starts_with("\\.")) return false;
  return ::fnmatch(part.c_str(), name.c_str(), 0) == 0;
}

struct Candidate {
  std::string written;  // as the shell writes the name: the pattern's own prefix kept
  std::string folder;   // where it is on disk, absolute
};

class GlobMatcher {
 public:
  GlobMatcher(GlobBudget& budget) : budget_(budget) {}

  // The names under one starting folder (absolute; `written` is how the
  // names begin: "" for a relative pattern, "/" for an absolute one).
  bool match(const std::vector<std::string_view>& parts, bool trailing_slash, Candidate start,
             std::vector<std::string>& out) {
    std::vector<Candidate> current{std::move(start)};
    std::size_t last_glob = 0;
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (is_glob_pattern(parts[k])) last_glob = k;
    for (std::size_t k = 0; k < parts.size() && !current.empty(); ++k) {
      const bool last = k + 1 == parts.size();
      const bool needs_folder = !last || trailing_slash;
      std::vector<Candidate> next;
      if (!is_glob_pattern(parts[k])) {
        const std::string name = glob_part_unescaped(parts[k]);
        for (auto& c : current) {
          c.written += name;
          if (!last) c.written += "/";
          (c.folder += c.folder.ends_with("/") ? "" : "/") += name;
          // A written part after the last glob must exist, as the shell
          // keeps only names it finds.
          if (k > last_glob && last && !call_paths::entry_exists(c.folder)) continue;
          next.push_back(std::move(c));
        }
      } else {
        const std::string part(parts[k]);
        for (const auto& c : current) {
          if (++folders_listed_ > kMaxGlobFolders) return false;
          const auto listing = call_paths::list_folder(c.folder, kMaxFolderEntries);
          if (listing->unreadable) return false;
          budget_.names_compared += listing->entries.size();
          if (budget_.names_compared > kMaxNamesCompared) return false;
          for (const auto& entry : listing->entries) {
            if (needs_folder && !entry.folder) continue;
            if (!part_matches(part, entry.name)) continue;
            Candidate made{c.written + entry.name, c.folder + (c.folder.ends_with("/") ? "" : "/") + entry.name};
            if (!last) made.written += "/";
            next.push_back(std::move(made));
            if (next.size() > kMaxGlobNames) return false;
          }
        }
      }
      current = std::move(next);
    }
    for (auto& c : current) {
      if (trailing_slash) c.written += "/";
      bytes_ += c.written.size();
      if (bytes_ > kMaxGlobBytes) return false;
      out.push_back(std::move(c.written));
      if (out.size() > kMaxGlobNames) return false;
    }
    return true;
  }

 private:
  GlobBudget& budget_;
  std::size_t folders_listed_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace

GlobExpansion expand_glob(std::string_view pattern, const std::vector<std::string>& folders, bool folder_unknown,
                          GlobBudget& budget) {
  GlobExpansion out;
  if (budget.names_compared > kMaxNamesCompared) {
    out.unknown = true;
    return out;
  }
  // The home folder and the variables this process has, in the folder part
  // only as far as the shell puts them there before it matches.
  const std::string placed = call_paths::expand_home(expand_variables(pattern));
  if (placed.find('$') != std::string::npos) {
    out.unknown = true;
    return out;
  }
  const bool absolute = placed.starts_with("/");
  if (!absolute && folder_unknown) {
    out.unknown = true;
    return out;
  }
  // Without a folder a relative pattern is judged as written, like every
  // relative path then: by its text alone.
  if (!absolute && folders.empty()) return out;
  const auto parts = pattern_parts(placed);
  const bool trailing_slash = placed.size() > 1 && placed.ends_with("/");
  GlobMatcher matcher(budget);
  const std::vector<std::string> roots = absolute ? std::vector<std::string>{"/"} : folders;
  for (const std::string& root : roots) {
    if (!matcher.match(parts, trailing_slash, Candidate{absolute ? "/" : "", root}, out.names)) {
      out.names.clear();
      out.unknown = true;
      return out;
    }
  }
  std::sort(out.names.begin(), out.names.end());
  out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
  return out;
}

}  // namespace tivra_classifier::classifier::words
