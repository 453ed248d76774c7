#include "tivra_vocab/file_place.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_vocab {
namespace {

namespace fs = std::filesystem;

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

// A path followed through its links as far as it exists; as written when
// that cannot be done.
std::string place_followed(std::string_view text) {
  if (text.empty() || text.front() != '/') return std::string(text);
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::path(text), ec);
  return ec ? std::string(text) : real.native();
}

}  // namespace

std::string file_place(std::string_view file_path, std::string_view workspace, std::string_view home) {
  if (file_path.empty()) return "";
  const auto work = place_absolute_folder(workspace);
  fs::path file(file_path);
  if (!file.is_absolute()) {
    if (!work) return "";
    file = *work / file;
  }
  file = place_normal_form(file);
  const auto home_folder = place_absolute_folder(home);
  const bool project = work && work->has_relative_path() && !(home_folder && place_lies_within(*home_folder, *work));
  if (project && file != *work && place_lies_within(file, *work)) return "in this project";

  const fs::path folder = file.parent_path();
  if (home_folder && home_folder->has_relative_path() && place_lies_within(folder, *home_folder)) {
    if (folder == *home_folder) return "in your home folder";
    return "in ~/" + place_text(folder.lexically_relative(*home_folder));
  }
  return "in " + place_text(folder);
}

std::string file_place_here(std::string_view file_path, std::string_view workspace) {
  const std::string home = tivra_base::env_get("HOME").value_or("");
  std::string file(file_path);
  if (!file.empty() && file.front() != '/' && !workspace.empty() && workspace.front() == '/')
    file = (fs::path(workspace) / file).native();
  return file_place(place_followed(file), place_followed(workspace), place_followed(home));
}

}  // namespace tivra_vocab
