#include "tivra_classifier/call_paths.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "tivra_base/utf8.hpp"

namespace tivra_classifier::call_paths {

namespace {

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

std::string joined(std::string_view folder, std::string_view path) {
  if (path.starts_with("/") || folder.empty()) return std::string(path);
  std::string out(folder);
  if (!out.ends_with("/")) out.push_back('/');
  out += path;
  return out;
}

std::string as_text(std::string text) {
  return tivra_base::utf8::is_valid(text) ? text : tivra_base::utf8::lossy_decode(text);
}

}  // namespace

std::string home() {
  const char* h = std::getenv("HOME");
  return h == nullptr ? std::string() : as_text(h);
}

std::string expand_home(std::string_view path) {
  std::string_view rest;
  if (path == "~" || path == "$HOME" || path == "${HOME}") {
    rest = "";
  } else if (path.starts_with("~/")) {
    rest = path.substr(1);
  } else if (path.starts_with("$HOME/")) {
    rest = path.substr(5);
  } else if (path.starts_with("${HOME}/")) {
    rest = path.substr(7);
  } else if (path.starts_with("~")) {
    // "~name" is the home folder of the user "name": ours when the name is
    // our home folder's (as the system lays home folders out).
    const std::string h = home();
    const std::string_view name = path.substr(1, path.find('/') - 1);
    const auto slash = h.find_last_of('/');
    if (h.empty() || name.empty() || slash == std::string::npos || h.substr(slash + 1) != name)
      return std::string(path);
    return h + std::string(path.substr(1 + name.size()));
  } else {
    return std::string(path);
  }
  const std::string h = home();
  if (h.empty()) return std::string(path);
  return h + std::string(rest);
}

std::string lexically_normal(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = path.starts_with("/");
  // One pass: each kept part is written out at once, and a ".." cuts the
  // last one off again, so a path of many parts costs its length.
  std::string out = absolute ? "/" : "";
  const std::size_t base = out.size();
  std::vector<std::size_t> starts;  // where each kept part begins in `out`
  std::size_t ups = 0;              // ".." kept in front of a relative path
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == ".." && starts.size() > ups) {
      out.resize(starts.back() > base ? starts.back() - 1 : base);
      starts.pop_back();
      continue;
    }
    if (part == ".." && absolute) continue;
    if (part == "..") ++ups;
    if (out.size() > base) out.push_back('/');
    starts.push_back(out.size());
    out += part;
  }
  if (out.empty()) out = ".";
  return out;
}

std::string absolute_normal(std::string_view path, std::string_view folder) {
  if (path.empty()) return {};
  return lexically_normal(joined(expand_home(folder), expand_home(path)));
}

namespace {

// Links followed on one path before where it leads counts as unknown: the
// kernel's own bound (Linux's MAXSYMLINKS), so a chain it follows is followed.
constexpr int kMaxLinkHops = 40;
// A longer name exists nowhere: the lookup is not worth a system call.
constexpr std::size_t kMaxNameLength = 255;

enum class Entry : unsigned char { Missing, Link, Other };

Entry entry_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Entry::Missing;
  return S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
}

std::optional<std::string> link_target(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= (1U << 20)) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

std::string parent_of(const std::string& real) {
  const auto slash = real.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : real.substr(0, slash);
}

// The walk from a folder already resolved (`real`, "" for "/"; `reached`:
// some part of it exists below "/") through `parts`, last part first.
RealPath walk(std::string real, bool reached, std::vector<std::string> pending) {
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      real = parent_of(real);
      continue;
    }
    std::string candidate = real + "/" + part;
    const Entry entry = part.size() > kMaxNameLength ? Entry::Missing : entry_at(candidate);
    if (entry == Entry::Missing) {
      // Nothing further exists: the rest lands where it is written.
      if (!reached) return {};
      while (!pending.empty()) {
        (candidate += "/") += pending.back();
        pending.pop_back();
      }
      return {as_text(lexically_normal(candidate)), false};
    }
    if (entry == Entry::Other) {
      real = std::move(candidate);
      reached = true;
      continue;
    }
    const auto target = link_target(candidate);
    if (!target || target->empty() || ++hops > kMaxLinkHops) return {std::nullopt, true};
    // An absolute target starts again at "/"; a relative one in the link's folder.
    if (target->starts_with("/")) real.clear();
    const auto target_parts = parts_of(*target);
    for (auto it = target_parts.rbegin(); it != target_parts.rend(); ++it) pending.emplace_back(*it);
  }
  if (!reached) return {};
  return {as_text(real.empty() ? std::string("/") : real), false};
}

}  // namespace

struct ResolvedFolders::Memo {
  // A folder as written (absolute, parts as written) and where it leads.
  std::unordered_map<std::string, RealPath> folders;
  // A root every path of the judgement is held against, and its forms:
  // looked up once, not once per word a long command holds.
  std::unordered_map<std::string, std::vector<std::string>> root_forms;
  // A folder listed for a glob, and what was in it.
  std::unordered_map<std::string, std::shared_ptr<const FolderListing>> listings;
  // What other units keep for the judgement.
  std::unordered_map<const void*, std::shared_ptr<void>> slots;
};

namespace {
thread_local ResolvedFolders::Memo* active_folders = nullptr;

std::vector<std::string> reversed_parts(std::string_view path) {
  const auto parts = parts_of(path);
  return {parts.rbegin(), parts.rend()};
}

RealPath resolve_absolute(const std::string& absolute) {
  ResolvedFolders::Memo* memo = active_folders;
  const auto slash = absolute.rfind('/');
  if (memo == nullptr || slash == 0 || slash == std::string::npos) return walk("", false, reversed_parts(absolute));
  // The folder part once per judgement, then the last part from it.
  const std::string folder = absolute.substr(0, slash);
  auto it = memo->folders.find(folder);
  if (it == memo->folders.end()) it = memo->folders.emplace(folder, walk("", false, reversed_parts(folder))).first;
  const RealPath& in = it->second;
  const std::string last = absolute.substr(slash + 1);
  if (in.unknown) return in;
  if (!in.path) return walk("", false, reversed_parts(absolute));
  std::string start = *in.path == "/" ? std::string() : *in.path;
  std::vector<std::string> pending;
  if (!last.empty()) pending.push_back(last);
  return walk(std::move(start), true, std::move(pending));
}

}  // namespace

ResolvedFolders::ResolvedFolders() {
  if (active_folders) return;
  memo_ = std::make_unique<Memo>();
  active_folders = memo_.get();
}

ResolvedFolders::~ResolvedFolders() {
  if (memo_) active_folders = nullptr;
}

std::shared_ptr<void>* judgement_slot(const void* key) {
  if (active_folders == nullptr) return nullptr;
  return &active_folders->slots[key];
}

RealPath resolve(std::string_view path, std::string_view folder) {
  if (path.empty()) return {};
  const std::string absolute = joined(expand_home(folder), expand_home(path));
  if (!absolute.starts_with("/")) return {};
  return resolve_absolute(absolute);
}

std::optional<std::string> real_form(std::string_view path, std::string_view folder) {
  return resolve(path, folder).path;
}

namespace {

std::vector<std::string> forms_with(std::string_view path, std::string_view folder, RealPath real) {
  std::vector<std::string> out;
  std::string lexical = absolute_normal(path, folder);
  if (lexical.empty()) return out;
  out.push_back(std::move(lexical));
  if (real.path && *real.path != out.front()) out.push_back(std::move(*real.path));
  return out;
}

}  // namespace

std::vector<std::string> forms(std::string_view path, std::string_view folder) {
  return forms_with(path, folder, resolve(path, folder));
}

bool is_within(std::string_view path, std::string_view root) {
  if (root.empty() || path.empty()) return false;
  if (root == "/") return path.starts_with("/");
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

bool all_forms_within(std::string_view path, std::string_view folder, const std::vector<std::string>& roots) {
  RealPath real = resolve(path, folder);
  if (real.unknown) return false;
  const auto path_forms = forms_with(path, folder, std::move(real));
  if (path_forms.empty()) return false;
  std::vector<std::string> root_forms;
  for (const auto& root : roots) {
    if (active_folders == nullptr) {
      for (auto& f : forms(root, "")) root_forms.push_back(std::move(f));
      continue;
    }
    auto it = active_folders->root_forms.find(root);
    if (it == active_folders->root_forms.end()) it = active_folders->root_forms.emplace(root, forms(root, "")).first;
    root_forms.insert(root_forms.end(), it->second.begin(), it->second.end());
  }
  for (const auto& f : path_forms) {
    bool inside = false;
    for (const auto& r : root_forms) inside = inside || is_within(f, r);
    if (!inside) return false;
  }
  return true;
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

FolderListing read_folder(const std::string& folder, std::size_t max_entries) {
  FolderListing out;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) out.missing = true;
    else out.unreadable = true;
    return out;
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) out.unreadable = true;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (out.entries.size() >= max_entries) {
      out.unreadable = true;
      break;
    }
    // A link counts as a folder when it leads to one, as the shell's
    // matching of "*/" follows it.
    bool is_folder = false;
    if (entry->d_type == DT_DIR) {
      is_folder = true;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      const std::string path = (folder.ends_with("/") ? folder : folder + "/") + std::string(name);
      is_folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.entries.push_back({std::string(name), is_folder});
  }
  if (out.unreadable) out.entries.clear();
  std::sort(out.entries.begin(), out.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

bool entry_exists(const std::string& path) { return entry_at(path) != Entry::Missing; }

std::shared_ptr<const FolderListing> list_folder(const std::string& folder, std::size_t max_entries) {
  ResolvedFolders::Memo* memo = active_folders;
  if (memo == nullptr) return std::make_shared<const FolderListing>(read_folder(folder, max_entries));
  auto it = memo->listings.find(folder);
  if (it == memo->listings.end())
    it = memo->listings.emplace(folder, std::make_shared<const FolderListing>(read_folder(folder, max_entries))).first;
  return it->second;
}

}  // namespace tivra_classifier::call_paths
