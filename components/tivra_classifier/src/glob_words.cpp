#include "glob_words.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <utility>

#include "command_reads.hpp"
#include "command_words.hpp"
#include "glob_pattern.hpp"
#include "tivra_base/env.hpp"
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
// What one line's globs compare in all, the work of matching them (see
// MatchWork: a pattern's length times the names it is matched against, at
// most), and the names they make in all (each use of a glob's names
// counted) and their bytes.
constexpr std::size_t kMaxNamesCompared = std::size_t{1} << 20;
constexpr std::size_t kMaxMatchSteps = std::size_t{1} << 26;
constexpr std::size_t kMaxLineNames = std::size_t{1} << 16;
constexpr std::size_t kMaxLineNameBytes = std::size_t{1} << 20;

// The shell options that change how bash matches names: "shopt" names the
// first ones, "set -f" (SHELLOPTS' "noglob") turns matching off.
constexpr std::array<std::string_view, 9> kGlobOptions{"dotglob",       "extglob",   "failglob", "globasciiranges",
                                                       "globskipdots",  "globstar",  "nocaseglob", "nullglob",
                                                       "noglob"};

bool names_a_glob_option(std::string_view word) {
  return std::find(kGlobOptions.begin(), kGlobOptions.end(), word) != kGlobOptions.end();
}

// BASHOPTS and SHELLOPTS as exported: options separated by ":".
bool option_list_names_a_glob_option(std::string_view list) {
  while (!list.empty()) {
    const auto colon = list.find(':');
    if (names_a_glob_option(list.substr(0, colon))) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

// The environment changes how the agent's shell matches: GLOBIGNORE
// filters names (and shows hidden ones), an exported option list sets glob
// options.
bool environment_changes_matching() {
  if (tivra_base::env_is_set("GLOBIGNORE")) return true;
  for (const char* list : {"BASHOPTS", "SHELLOPTS"}) {
    if (const auto value = tivra_base::env_get(list); value && option_list_names_a_glob_option(*value)) return true;
  }
  return false;
}

// A locale variable of the environment: set (and not empty), and its
// value when that is text.
struct LocaleVariable {
  bool set = false;
  std::optional<std::string> name;
  bool operator==(const LocaleVariable&) const = default;
};

LocaleVariable locale_variable(const char* variable) {
  if (auto value = tivra_base::env_get(variable)) {
    if (value->empty()) return {};
    return {true, std::move(value)};
  }
  return {tivra_base::env_is_set(variable), std::nullopt};
}

// A locale put together category by category: freed unless released.
class LocaleBuild {
 public:
  LocaleBuild() : locale_(::newlocale(LC_ALL_MASK, "C", locale_t{})) {}
  ~LocaleBuild() {
    if (locale_ != locale_t{}) ::freelocale(locale_);
  }
  LocaleBuild(const LocaleBuild&) = delete;
  LocaleBuild& operator=(const LocaleBuild&) = delete;

  // The named locale for the categories of `mask`: false when the C
  // library cannot load it (what was built stays as it was).
  bool load(int mask, const LocaleVariable& variable) {
    if (locale_ == locale_t{} || !variable.name) return false;
    const locale_t next = ::newlocale(mask, variable.name->c_str(), locale_);
    if (next == locale_t{}) return false;
    locale_ = next;
    return true;
  }
  locale_t release() { return std::exchange(locale_, locale_t{}); }

 private:
  locale_t locale_;
};

// The categories "setlocale(LC_ALL, \"\")" loads, each from LC_ALL, its
// own variable or LANG: all of them, or none.
constexpr std::array<std::pair<int, const char*>, 12> kLocaleCategories{{
    {LC_CTYPE_MASK, "LC_CTYPE"},
    {LC_NUMERIC_MASK, "LC_NUMERIC"},
    {LC_TIME_MASK, "LC_TIME"},
    {LC_COLLATE_MASK, "LC_COLLATE"},
    {LC_MONETARY_MASK, "LC_MONETARY"},
    {LC_MESSAGES_MASK, "LC_MESSAGES"},
    {LC_PAPER_MASK, "LC_PAPER"},
    {LC_NAME_MASK, "LC_NAME"},
    {LC_ADDRESS_MASK, "LC_ADDRESS"},
    {LC_TELEPHONE_MASK, "LC_TELEPHONE"},
    {LC_MEASUREMENT_MASK, "LC_MEASUREMENT"},
    {LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
}};

// The variables that choose bash's locale, as the environment holds them.
struct LocaleVariables {
  LocaleVariable all, lang;
  std::array<LocaleVariable, kLocaleCategories.size()> own;  // in the order of kLocaleCategories
  bool operator==(const LocaleVariables&) const = default;
};

LocaleVariables read_locale_variables() {
  LocaleVariables out{locale_variable("LC_ALL"), locale_variable("LANG"), {}};
  for (std::size_t k = 0; k < kLocaleCategories.size(); ++k) out.own[k] = locale_variable(kLocaleCategories[k].second);
  return out;
}

// The locale bash matches (LC_CTYPE) and sorts (LC_COLLATE) names in, as
// it sets it from the environment when it starts, loaded; nothing where
// bash takes a locale other than the one named or C.
locale_t load_shell_locale(const LocaleVariables& v) {
  const LocaleVariable c_locale{true, std::string("C")};
  // LC_ALL names every category; one bash cannot load leaves them all C.
  if (v.all.set) {
    LocaleBuild made;
    made.load(LC_ALL_MASK, v.all);
    return made.release();
  }
  // LANG loads: each category its own variable over it, and LANG's where
  // that one cannot be loaded ("LC_CTYPE=UTF-8" from a Mac's terminal over
  // ssh), as bash keeps it.
  if (v.lang.set) {
    LocaleBuild made;
    if (made.load(LC_ALL_MASK, v.lang)) {
      for (std::size_t k = 0; k < kLocaleCategories.size(); ++k) {
        const int mask = kLocaleCategories[k].first;
        if ((mask == LC_CTYPE_MASK || mask == LC_COLLATE_MASK) && v.own[k].set) made.load(mask, v.own[k]);
      }
      return made.release();
    }
  }
  // No LANG, or one that cannot be loaded: every category as the
  // environment names it or, where one of them cannot be loaded, the C
  // locale for all (bash warns, and matches in C).
  LocaleBuild made;
  for (std::size_t k = 0; k < kLocaleCategories.size(); ++k) {
    const LocaleVariable& name = v.own[k].set ? v.own[k] : v.lang.set ? v.lang : c_locale;
    if (!made.load(kLocaleCategories[k].first, name)) return LocaleBuild().release();
  }
  return made.release();
}

// This thread's locale for as long as it lives.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : before_(::uselocale(locale)) {}
  ~ThreadLocale() { ::uselocale(before_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t before_;
};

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

struct Candidate {
  std::string written;  // as the shell writes the name: the pattern's own prefix kept
  std::string folder;   // where it is on disk, absolute
};

// The matching of one pattern, in the locale the thread has while it runs.
class GlobMatcher {
 public:
  GlobMatcher(const GlobLocale& locale, std::size_t& names_compared, MatchWork& work)
      : locale_(locale), compared_(names_compared), work_(work) {}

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
        const std::string_view part = parts[k];
        const auto pattern = GlobPattern::read(part, locale_.multibyte());
        if (!pattern) return false;
        // A leading "." only by a leading "." of the part, written or escaped.
        const bool shows_hidden = part.starts_with(".") || part.starts_with("\\.");
        for (const auto& c : current) {
          if (++folders_listed_ > kMaxGlobFolders) return false;
          const auto listing = call_paths::list_folder(c.folder, kMaxFolderEntries);
          if (listing->unreadable) return false;
          compared_ += listing->entries.size();
          if (compared_ > kMaxNamesCompared) return false;
          for (const auto& entry : listing->entries) {
            if (needs_folder && !entry.folder) continue;
            if (entry.name.starts_with(".") && !shows_hidden) continue;
            // A name that is no text in the locale, bash matches by rules of
            // its own.
            const auto matched = pattern->matches(entry.name, work_);
            if (!matched) return false;
            if (!*matched) continue;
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
  const GlobLocale& locale_;
  std::size_t& compared_;
  MatchWork& work_;
  std::size_t folders_listed_ = 0;
  std::size_t bytes_ = 0;
};

// The names in the order bash gives them: the locale's collation. Names
// it holds equal while they differ come in an order nobody can tell.
bool sort_as_the_shell(std::vector<std::string>& names, locale_t locale) {
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return ::strcoll_l(a.c_str(), b.c_str(), locale) < 0; });
  for (std::size_t k = 1; k < names.size(); ++k) {
    if (names[k] != names[k - 1] && ::strcoll_l(names[k - 1].c_str(), names[k].c_str(), locale) == 0) return false;
  }
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return true;
}

const std::shared_ptr<const GlobExpansion>& unknown_expansion() {
  static const auto unknown = std::make_shared<const GlobExpansion>(GlobExpansion{true, {}});
  return unknown;
}

}  // namespace

GlobLocale::GlobLocale(locale_t locale) : locale_(locale) {
  if (locale_ == locale_t{}) return;
  const ThreadLocale here(locale_);
  multibyte_ = MB_CUR_MAX > 1;
}

GlobLocale::~GlobLocale() {
  if (locale_ != locale_t{}) ::freelocale(locale_);
}

std::shared_ptr<const GlobLocale> GlobLocale::for_environment() {
  // What this thread loaded last, and the variables that chose it.
  thread_local struct Kept {
    LocaleVariables chosen_by;
    std::shared_ptr<const GlobLocale> locale;
  } kept;
  LocaleVariables now = read_locale_variables();
  if (!kept.locale || kept.chosen_by != now) {
    kept.locale = std::shared_ptr<const GlobLocale>(new GlobLocale(load_shell_locale(now)));
    kept.chosen_by = std::move(now);
  }
  return kept.locale;
}

LineGlobs::LineGlobs() : options_changed_(environment_changes_matching()), match_work_{0, kMaxMatchSteps} {}

std::shared_ptr<const GlobExpansion> LineGlobs::match(const std::string& pattern,
                                                      const std::vector<std::string>& folders, bool folder_unknown) {
  if (options_changed_ || names_compared_ > kMaxNamesCompared || match_work_.spent()) return unknown_expansion();
  // Taken for the line's first glob: most lines have none.
  if (!locale_) locale_ = GlobLocale::for_environment();
  if (locale_->handle() == locale_t{}) return unknown_expansion();
  if (const auto it = cache_.find(pattern); it != cache_.end()) return it->second;
  auto out = std::make_shared<GlobExpansion>();
  // The home folder and the variables this process has, in the folder part
  // only as far as the shell puts them there before it matches.
  const std::string placed = call_paths::expand_home(expand_variables(pattern));
  const bool absolute = placed.starts_with("/");
  if (placed.find('$') != std::string::npos || (!absolute && folder_unknown)) {
    out->unknown = true;
  } else if (absolute || !folders.empty()) {
    // Without a folder a relative pattern is judged as written, like every
    // relative path then: by its text alone.
    const ThreadLocale here(locale_->handle());
    const auto parts = pattern_parts(placed);
    const bool trailing_slash = placed.size() > 1 && placed.ends_with("/");
    GlobMatcher matcher(*locale_, names_compared_, match_work_);
    const std::vector<std::string> roots = absolute ? std::vector<std::string>{"/"} : folders;
    for (const std::string& root : roots) {
      if (!matcher.match(parts, trailing_slash, Candidate{absolute ? "/" : "", root}, out->names)) {
        out->names.clear();
        out->unknown = true;
        break;
      }
    }
    if (!out->unknown && !sort_as_the_shell(out->names, locale_->handle())) {
      out->names.clear();
      out->unknown = true;
    }
  }
  return cache_.emplace(pattern, std::move(out)).first->second;
}

std::shared_ptr<const GlobExpansion> LineGlobs::names(const std::string& pattern,
                                                      const std::vector<std::string>& folders, bool folder_unknown) {
  auto made = match(pattern, folders, folder_unknown);
  if (made->names.empty()) return made;
  names_made_ += made->names.size();
  for (const auto& name : made->names) bytes_made_ += name.size();
  if (names_made_ > kMaxLineNames || bytes_made_ > kMaxLineNameBytes) return unknown_expansion();
  return made;
}

bool LineGlobs::may_match(const std::string& pattern, const std::vector<std::string>& folders, bool folder_unknown) {
  const auto made = match(pattern, folders, folder_unknown);
  return made->unknown || !made->names.empty();
}

void LineGlobs::after_command(const std::vector<std::string>& w) {
  for (const auto& word : w) {
    if (word.starts_with("GLOBIGNORE=") || word.starts_with("GLOBIGNORE+=")) options_changed_ = true;
  }
  if (w.empty()) return;
  const std::string_view program = program_name(command_word(w.front()));
  // "set -f", "set -o noglob", "shopt -s dotglob" …
  if (program == "shopt" || program == "set") {
    if (std::any_of(w.begin() + 1, w.end(), [&](const std::string& o) {
          return names_a_glob_option(o) || (program == "set" && o.starts_with("-") && o.find('f') != std::string::npos);
        }))
      options_changed_ = true;
  }
}

bool LineGlobs::dash_name_is_operand(const std::vector<std::string>& w, std::size_t at, std::size_t k,
                                     std::size_t first_dashes) {
  if (at >= w.size() || k <= at) return false;
  const std::string_view program = program_name(command_word(w[at]));
  if (program == "find") return false;
  if (reads::reads_whatever_words(program)) return true;
  return first_dashes < k;
}

}  // namespace tivra_classifier::classifier::words
