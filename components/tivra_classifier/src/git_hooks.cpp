#include "git_hooks.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/call_paths.hpp"

namespace tivra_classifier::classifier::git_hooks {

namespace {

// A settings file larger than this is not read (git's own are a few KB).
constexpr std::size_t kMaxSettingsBytes = 4 * 1024 * 1024;
// Git follows includes ten deep.
constexpr int kMaxIncludeDepth = 10;
// Settings read for one reading, in files and in bytes, past which what
// they say is not known (git's own are a few files of a few KB).
constexpr std::size_t kMaxSettingsFiles = 100;
constexpr std::size_t kMaxSettingsTotalBytes = 16 * 1024 * 1024;
// Entries of a hooks folder looked at for links.
constexpr std::size_t kMaxHookEntries = 1000;
// No longer path can be opened (Linux's PATH_MAX, above macOS's).
constexpr std::size_t kMaxOpenedPath = 4096;

std::string settings_joined_path(std::string_view folder, std::string_view path) {
  if (path.starts_with("/")) return call_paths::lexically_normal(path);
  std::string out(folder);
  if (!out.ends_with("/")) out.push_back('/');
  out += path;
  return call_paths::lexically_normal(out);
}

std::string settings_parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// "~/…" as git expands it in a path setting; anything else as written.
std::string settings_home_expanded(std::string_view value) {
  if (value == "~" || value.starts_with("~/")) return call_paths::home() + std::string(value.substr(1));
  return std::string(value);
}

enum class GitEntry : unsigned char { Missing, Folder, File };

GitEntry git_entry_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return GitEntry::Missing;
  return S_ISDIR(st.st_mode) ? GitEntry::Folder : GitEntry::File;
}

char settings_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_settings_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The path settings a settings file and those it includes give, as git
// reads the file's text: sections in any case ("[Core]"), a quoted
// subsection, a setting on the header's line, quotes, escapes, line
// continuations and comments.
//
// A file is read again only when it is reached by fewer includes than
// before, so a file that includes itself, or files that include each
// other many times over, cost a few reads rather than one for each path
// of includes; more settings than the bounds above leave them unknown.
class SettingsReader {
 public:
  std::vector<std::string> hooks_paths;  // as written, "~/" expanded
  bool overrun = false;                  // past the bounds: the hooks paths are not all known

  void read(const std::string& path, int depth) {
    if (depth > kMaxIncludeDepth || overrun) return;
    const auto [seen, fresh] = depth_read_.try_emplace(path, depth);
    if (!fresh) {
      if (seen->second <= depth) return;
      seen->second = depth;
    }
    if (depth_read_.size() > kMaxSettingsFiles) {
      overrun = true;
      return;
    }
    auto text = tivra_base::read_file(path, kMaxSettingsBytes);
    if (!text) return;
    bytes_read_ += text->size();
    if (bytes_read_ > kMaxSettingsTotalBytes) {
      overrun = true;
      return;
    }
    text_ = std::move(*text);
    folder_ = settings_parent_folder(path);
    i_ = 0;
    section_.clear();
    subsection_ = false;
    std::vector<std::string> includes;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        if (!read_header()) skip_line();
      } else if (is_settings_key_char(c)) {
        std::string key;
        while (i_ < text_.size() && is_settings_key_char(text_[i_])) key.push_back(settings_lower(text_[i_++]));
        while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
        if (i_ >= text_.size() || text_[i_] != '=') continue;  // a boolean: no path
        ++i_;
        std::string value = read_value();
        if (section_ == "core" && !subsection_ && key == "hookspath") {
          hooks_paths.push_back(settings_home_expanded(value));
        } else if (key == "path" && ((section_ == "include" && !subsection_) || (section_ == "includeif" && subsection_))) {
          // Whatever its condition, the file may count: it is read.
          includes.push_back(settings_joined_path(folder_, settings_home_expanded(value)));
        }
      } else {
        skip_line();
      }
    }
    for (const std::string& included : includes) read(included, depth + 1);
  }

 private:
  std::unordered_map<std::string, int> depth_read_;  // each file read, by the fewest includes it was reached by
  std::size_t bytes_read_ = 0;
  std::string text_;
  std::string folder_;
  std::size_t i_ = 0;
  std::string section_;
  bool subsection_ = false;

  void skip_line() {
    const auto eol = text_.find('\n', i_);
    i_ = eol == std::string::npos ? text_.size() : eol + 1;
  }

  // "[name]", "[name "sub"]" or the old "[name.sub]"; the name in lower case.
  bool read_header() {
    ++i_;
    section_.clear();
    subsection_ = false;
    while (i_ < text_.size() && (is_settings_key_char(text_[i_]) || text_[i_] == '.')) section_.push_back(settings_lower(text_[i_++]));
    if (section_.find('.') != std::string::npos) subsection_ = true;
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
    if (i_ < text_.size() && text_[i_] == '"') {
      subsection_ = true;
      ++i_;
      while (i_ < text_.size() && text_[i_] != '"' && text_[i_] != '\n') i_ += text_[i_] == '\\' ? 2 : 1;
      if (i_ >= text_.size() || text_[i_] != '"') return false;
      ++i_;
    }
    if (i_ >= text_.size() || text_[i_] != ']') return false;
    ++i_;
    return true;
  }

  // A value to the end of its line: leading and trailing blanks dropped,
  // quotes taken away, "\n", "\t", "\b", "\\" and "\"" read, a backslash
  // before the line's end joining the next line, "#" and ";" outside
  // quotes starting a comment.
  std::string read_value() {
    std::string out;
    bool quoted = false;
    std::size_t spaces = 0;
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\r' && i_ + 1 < text_.size() && text_[i_ + 1] == '\n') {
        ++i_;
        continue;
      }
      if (c == '\n') {
        ++i_;
        break;
      }
      if (!quoted && (c == '#' || c == ';')) {
        skip_line();
        break;
      }
      if (!quoted && (c == ' ' || c == '\t')) {
        if (!out.empty()) ++spaces;
        ++i_;
        continue;
      }
      out.append(spaces, ' ');
      spaces = 0;
      if (c == '"') {
        quoted = !quoted;
        ++i_;
        continue;
      }
      if (c == '\\' && i_ + 1 < text_.size()) {
        const char next = text_[i_ + 1];
        i_ += 2;
        if (next == '\n') continue;
        if (next == '\r' && i_ < text_.size() && text_[i_] == '\n') {
          ++i_;
          continue;
        }
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next);
        continue;
      }
      out.push_back(c);
      ++i_;
    }
    return out;
  }
};

// The owner's settings that hold for every repository: the global files
// (those the environment names, and the usual places) and the system's.
std::vector<std::string> owner_git_settings_files() {
  std::vector<std::string> files;
  const std::string home = call_paths::home();
  for (const char* named : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"}) {
    if (const char* v = std::getenv(named); v != nullptr && *v == '/') files.emplace_back(v);
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    files.push_back(std::string(xdg) + "/git/config");
  } else if (!home.empty()) {
    files.push_back(home + "/.config/git/config");
  }
  if (!home.empty()) files.push_back(home + "/.gitconfig");
  files.emplace_back("/etc/gitconfig");
  return files;
}

// The folders git takes hooks from, as written and where their links lead,
// and the files their links lead to.
struct GuardedHooks {
  std::vector<std::string> folders;
  std::vector<std::string> targets;
  bool unknown = false;  // the settings could not all be read: any folder may be one
};

void add_hooks_folder(GuardedHooks& guarded, const std::string& folder) {
  guarded.folders.push_back(folder);
  if (const auto real = call_paths::real_form(folder, ""); real && *real != folder) guarded.folders.push_back(*real);
}

struct HooksDirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// What the hooks in a folder lead to through their links.
void add_hook_link_targets(GuardedHooks& guarded, const std::string& folder) {
  const std::unique_ptr<DIR, HooksDirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (++seen > kMaxHookEntries) break;
    const std::string hook = folder + "/" + std::string(name);
    const call_paths::RealPath real = call_paths::resolve(hook, "");
    if (real.path && *real.path != hook) guarded.targets.push_back(*real.path);
  }
}

struct GitRepository {
  std::string top;     // the work tree's top (for a bare one, its git folder)
  std::string gitdir;  // this work tree's git folder
  std::string common;  // the folder its settings and hooks are in
};

// The repository whose top `folder` is: a ".git" folder or file in it, or
// `folder` a bare repository's git folder.
std::optional<GitRepository> git_repository_at(const std::string& folder) {
  const std::string dot_git = settings_joined_path(folder, ".git");
  GitRepository repo{folder, {}, {}};
  switch (git_entry_kind(dot_git)) {
    case GitEntry::Folder: repo.gitdir = dot_git; break;
    case GitEntry::File: {
      // "gitdir: <path>", the path counted from the work tree's top.
      auto text = tivra_base::read_file(dot_git, 64 * 1024);
      if (!text || !text->starts_with("gitdir:")) return std::nullopt;
      std::string_view named = tivra_base::utf8::trim(std::string_view(*text).substr(7));
      if (const auto eol = named.find('\n'); eol != std::string_view::npos) named = named.substr(0, eol);
      if (named.empty()) return std::nullopt;
      repo.gitdir = settings_joined_path(folder, tivra_base::utf8::trim(named));
      break;
    }
    case GitEntry::Missing:
      if (git_entry_kind(settings_joined_path(folder, "HEAD")) != GitEntry::File || git_entry_kind(settings_joined_path(folder, "objects")) != GitEntry::Folder ||
          git_entry_kind(settings_joined_path(folder, "refs")) != GitEntry::Folder)
        return std::nullopt;
      repo.gitdir = folder;
      break;
  }
  repo.common = repo.gitdir;
  if (auto common = tivra_base::read_file(settings_joined_path(repo.gitdir, "commondir"), 64 * 1024)) {
    const std::string_view named = tivra_base::utf8::trim(*common);
    if (!named.empty()) repo.common = settings_joined_path(repo.gitdir, named);
  }
  return repo;
}

struct HooksMemo {
  std::optional<std::vector<std::string>> owner_hooks_paths;
  bool owner_settings_unknown = false;
  // A folder as written, and the deepest folder of it that exists.
  std::unordered_map<std::string, std::string> existing;
  // A folder, and what git runs for the repository holding it (none: no repository).
  std::unordered_map<std::string, std::shared_ptr<const GuardedHooks>> by_folder;
};

// Settings the environment gives every git the agent starts
// (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>, GIT_CONFIG_VALUE_<n>).
void add_environment_hooks_paths(std::vector<std::string>& paths) {
  const char* count_text = std::getenv("GIT_CONFIG_COUNT");
  if (count_text == nullptr) return;
  unsigned count = 0;
  const std::string_view text(count_text);
  if (std::from_chars(text.data(), text.data() + text.size(), count).ec != std::errc{}) return;
  for (unsigned n = 0; n < std::min(count, 1000U); ++n) {
    const char* key = std::getenv(("GIT_CONFIG_KEY_" + std::to_string(n)).c_str());
    const char* value = std::getenv(("GIT_CONFIG_VALUE_" + std::to_string(n)).c_str());
    if (key != nullptr && value != nullptr && tivra_base::utf8::ascii_lower(key) == "core.hookspath")
      paths.push_back(settings_home_expanded(value));
  }
}

const std::vector<std::string>& owner_hooks_paths(HooksMemo& memo) {
  if (!memo.owner_hooks_paths) {
    SettingsReader reader;
    for (const std::string& file : owner_git_settings_files()) reader.read(file, 0);
    add_environment_hooks_paths(reader.hooks_paths);
    memo.owner_hooks_paths = std::move(reader.hooks_paths);
    memo.owner_settings_unknown = reader.overrun;
  }
  return *memo.owner_hooks_paths;
}

std::shared_ptr<const GuardedHooks> guarded_for_repository(const GitRepository& repo, HooksMemo& memo) {
  SettingsReader reader;
  reader.read(settings_joined_path(repo.common, "config"), 0);
  reader.read(settings_joined_path(repo.gitdir, "config.worktree"), 0);
  std::vector<std::string> named = reader.hooks_paths;
  const auto& owner = owner_hooks_paths(memo);
  named.insert(named.end(), owner.begin(), owner.end());
  auto guarded = std::make_shared<GuardedHooks>();
  guarded->unknown = reader.overrun || memo.owner_settings_unknown;
  add_hooks_folder(*guarded, settings_joined_path(repo.common, "hooks"));
  // A relative hooks path counts from where git runs the hooks: the work
  // tree's top.
  for (const std::string& path : named) {
    if (!path.empty()) add_hooks_folder(*guarded, settings_joined_path(repo.top, path));
  }
  const std::size_t folders = guarded->folders.size();
  for (std::size_t k = 0; k < folders; ++k) add_hook_link_targets(*guarded, guarded->folders[k]);
  return guarded;
}

// What git runs for the repository holding `folder` (an absolute,
// normalised folder), the folders on the way up remembered.
std::shared_ptr<const GuardedHooks> guarded_holding_folder(const std::string& folder, HooksMemo& memo) {
  std::vector<std::string> walked;
  std::string at = folder;
  std::shared_ptr<const GuardedHooks> found;
  while (true) {
    if (const auto it = memo.by_folder.find(at); it != memo.by_folder.end()) {
      found = it->second;
      break;
    }
    walked.push_back(at);
    if (const auto repo = git_repository_at(at)) {
      found = guarded_for_repository(*repo, memo);
      break;
    }
    if (at == "/") break;
    at = settings_parent_folder(at);
  }
  for (std::string& w : walked) memo.by_folder.emplace(std::move(w), found);
  return found;
}

// The deepest folder of `folder` (absolute, normalised) that exists, found
// from the root down: a folder below one that is missing holds no
// repository, however many parts the path goes on with, and no path
// longer than the system's own bound can be opened.
std::string deepest_existing_folder(std::string_view folder) {
  std::string at;
  std::size_t i = 1;
  while (i < folder.size() && at.size() < kMaxOpenedPath) {
    const auto slash = folder.find('/', i);
    const std::string_view part = folder.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    const std::size_t kept = at.size();
    (at += '/') += part;
    if (git_entry_kind(at) != GitEntry::Folder) {
      at.resize(kept);
      break;
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return at.empty() ? std::string("/") : at;
}

const std::string& existing_folder(const std::string& folder, HooksMemo& memo) {
  auto it = memo.existing.find(folder);
  if (it == memo.existing.end()) it = memo.existing.emplace(folder, deepest_existing_folder(folder)).first;
  return it->second;
}

bool lies_in_any_hooks_root(std::string_view form, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return call_paths::is_within(form, r); });
}

// The judgement's memory, or `fresh` outside one.
HooksMemo& hooks_memo_for_judgement(HooksMemo& fresh) {
  static const char key = 0;
  std::shared_ptr<void>* slot = call_paths::judgement_slot(&key);
  if (slot == nullptr) return fresh;
  if (!*slot) *slot = std::make_shared<HooksMemo>();
  return *static_cast<HooksMemo*>(slot->get());
}

}  // namespace

bool runs_from(std::string_view form, std::string_view call_folder) {
  if (!form.starts_with("/")) return false;
  HooksMemo fresh;
  HooksMemo& memo = hooks_memo_for_judgement(fresh);
  const std::string path = call_paths::lexically_normal(form);
  const std::string parent = settings_parent_folder(path);
  std::vector<std::shared_ptr<const GuardedHooks>> repos{
      guarded_holding_folder(parent.size() > kMaxOpenedPath ? deepest_existing_folder(parent) : existing_folder(parent, memo),
                             memo)};
  const std::string folder = call_paths::absolute_normal(call_folder, "");
  if (folder.starts_with("/")) repos.push_back(guarded_holding_folder(existing_folder(folder, memo), memo));
  return std::any_of(repos.begin(), repos.end(), [&](const std::shared_ptr<const GuardedHooks>& g) {
    return g && (g->unknown || lies_in_any_hooks_root(path, g->folders) || lies_in_any_hooks_root(path, g->targets));
  });
}

}  // namespace tivra_classifier::classifier::git_hooks
