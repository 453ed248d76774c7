#include "tivra_llm_spawn/work_dir.hpp"

#include <stdlib.h>

#include <algorithm>
#include <string>

#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"

namespace tivra_llm_spawn {
namespace fs = std::filesystem;

fs::path work_dir_path(std::string_view role) {
  return tivra_base::paths::app_data_dir() / "scratch" / ("tivra-" + std::string(role) + "-cwd");
}

bool is_scratch_project_folder(std::string_view name) {
  for (std::string_view prefix : {"-private-tmp-", "-private-var-folders-", "-tmp-", "-var-folders-"})
    if (name.starts_with(prefix)) return true;
  // work_dir_path's folders, whichever of "/", "." and " " the agent's
  // encoding turned into "-".
  if (name.find("-scratch-tivra-") != std::string_view::npos && name.ends_with("-cwd")) return true;
  for (std::string_view part : {"-tier3-reviewer", "-t4-reviewer", "judge-cwd", "tivra-tab-title-cwd"})
    if (name.find(part) != std::string_view::npos) return true;
  // The title runs' folder, "tivra-tab-title-<uid>", sits in whatever
  // temporary folder TMPDIR names; a project of the user's that merely
  // begins so ("tivra-tab-title-fix") is no such folder.
  constexpr std::string_view kTitleFolder = "-tivra-tab-title-";
  if (const auto at = name.rfind(kTitleFolder); at != std::string_view::npos) {
    const std::string_view uid = name.substr(at + kTitleFolder.size());
    return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

WorkDir::WorkDir(std::string_view role) {
  fs::path wanted = work_dir_path(role);
  // Without a home folder the data folder would be relative, that is,
  // inside whatever folder this program was started from.
  if (wanted.is_absolute() && tivra_base::ensure_private_dir(wanted.parent_path()) &&
      tivra_base::ensure_private_dir(wanted)) {
    path_ = wanted;
    return;
  }
  // mkdtemp makes a new folder with mode 0700 that did not exist before,
  // so nobody else can have put anything in it.
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string tmpl = (tmp / ("tivra-" + std::string(role) + "-XXXXXX")).string();
  if (char* made = ::mkdtemp(tmpl.data())) {
    path_ = made;
    remove_on_close_ = true;
  }
}

WorkDir::~WorkDir() {
  if (!remove_on_close_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace tivra_llm_spawn
