#include "tivra_classifier/call_paths.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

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

bool exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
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

std::optional<std::string> real_form(std::string_view path, std::string_view folder) {
  if (path.empty()) return std::nullopt;
  const std::string absolute = joined(expand_home(folder), expand_home(path));
  if (!absolute.starts_with("/")) return std::nullopt;
  // Leading parts exactly as written: the kernel resolves "a/link/.." as the
  // folder above the link's target, which a lexical reading would miss.
  std::vector<std::string_view> parts;
  for (std::string_view part : parts_of(absolute)) {
    if (part != ".") parts.push_back(part);
  }
  // The parts written once, with where each leading part ends: every
  // leading part is then looked up without being built again, so a path
  // of many parts ("a/../a/../…") costs its length, not its length per part.
  std::string written;
  std::vector<std::size_t> ends{0};
  for (std::string_view part : parts) ends.push_back(((written += "/") += part).size());
  std::size_t existing = parts.size();
  for (; existing > 0; --existing) {
    // No name this long exists: the system refuses to look it up.
    if (ends[existing] >= PATH_MAX) continue;
    const char kept = written[ends[existing]];
    written[ends[existing]] = '\0';
    const bool found = exists(written.c_str());
    written[ends[existing]] = kept;
    if (found) break;
  }
  if (existing == 0) return std::nullopt;
  const std::string prefix = written.substr(0, ends[existing]);
  char* resolved = ::realpath(prefix.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  for (std::size_t k = existing; k < parts.size(); ++k) (out += "/") += parts[k];
  return as_text(lexically_normal(out));
}

std::vector<std::string> forms(std::string_view path, std::string_view folder) {
  std::vector<std::string> out;
  std::string lexical = absolute_normal(path, folder);
  if (lexical.empty()) return out;
  out.push_back(std::move(lexical));
  if (auto real = real_form(path, folder); real && *real != out.front()) out.push_back(std::move(*real));
  return out;
}

bool is_within(std::string_view path, std::string_view root) {
  if (root.empty() || path.empty()) return false;
  if (root == "/") return path.starts_with("/");
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

bool all_forms_within(std::string_view path, std::string_view folder, const std::vector<std::string>& roots) {
  const auto path_forms = forms(path, folder);
  if (path_forms.empty()) return false;
  std::vector<std::string> root_forms;
  for (const auto& root : roots) {
    for (auto& f : forms(root, "")) root_forms.push_back(std::move(f));
  }
  for (const auto& f : path_forms) {
    bool inside = false;
    for (const auto& r : root_forms) inside = inside || is_within(f, r);
    if (!inside) return false;
  }
  return true;
}

}  // namespace tivra_classifier::call_paths
