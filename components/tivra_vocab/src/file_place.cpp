#include "tivra_vocab/file_place.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "tivra_base/utf8.hpp"
#include "tivra_classifier/call_paths.hpp"

namespace tivra_vocab {
namespace {

namespace fs = std::filesystem;
namespace call_paths = tivra_classifier::call_paths;

// "." and ".." resolved and no trailing separator: "/a/b/../c/" is "/a/c".
fs::path place_normal_form(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
  return n;
}

// Whether `inner` lies in `outer` or is it.
bool place_lies_within(const fs::path& inner, const fs::path& outer) {
  const auto ends = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return ends.first == outer.end();
}

std::string place_text(const fs::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

std::optional<fs::path> place_absolute_folder(std::string_view text) {
  if (text.empty()) return std::nullopt;
  fs::path p(text);
  if (!p.is_absolute()) return std::nullopt;
  return place_normal_form(p);
}

// "~" and "~/…" as the home folder; anything else as written.
std::string place_home_expanded(std::string_view path, std::string_view home) {
  if (home.empty() || !(path == "~" || path.starts_with("~/"))) return std::string(path);
  return std::string(home) + std::string(path.substr(1));
}

// A folder followed through its links; as written when that cannot be done.
std::string place_followed_folder(std::string_view folder) {
  if (folder.empty()) return {};
  return call_paths::real_form(folder, "").value_or(std::string(folder));
}

}  // namespace

std::string file_place(std::string_view file_path, std::string_view folder, std::string_view workspace,
                       std::string_view home) {
  if (file_path.empty()) return "";
  const auto work = place_absolute_folder(workspace);
  const auto base = folder.empty() ? work : place_absolute_folder(folder);
  fs::path file(place_home_expanded(file_path, home));
  if (!file.is_absolute()) {
    if (!base) return "";
    file = *base / file;
  }
  file = place_normal_form(file);
  const auto home_folder = place_absolute_folder(home);
  const bool project = work && work->has_relative_path() && !(home_folder && place_lies_within(*home_folder, *work));
  if (project && file != *work && place_lies_within(file, *work)) return "in this project";

  const fs::path parent = file.parent_path();
  if (home_folder && home_folder->has_relative_path() && place_lies_within(parent, *home_folder)) {
    if (parent == *home_folder) return "in your home folder";
    return "in ~/" + place_text(parent.lexically_relative(*home_folder));
  }
  return "in " + place_text(parent);
}

std::string file_place_here(std::string_view file_path, std::string_view folder, std::string_view workspace) {
  if (file_path.empty()) return "";
  const std::string home = call_paths::home();
  const std::string base(folder.empty() ? workspace : folder);
  // Where the write lands: every link followed, dangling or not.
  const call_paths::RealPath landed = call_paths::resolve(file_path, base);
  if (landed.unknown) return "";
  const std::string file = landed.path.value_or(call_paths::absolute_normal(file_path, base));
  return file_place(file, place_followed_folder(base), place_followed_folder(workspace), place_followed_folder(home));
}

}  // namespace tivra_vocab
