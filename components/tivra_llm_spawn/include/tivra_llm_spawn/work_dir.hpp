#pragma once
// Private scratch folders for the agent's one-shot runs. A run's working
// folder is where the agent looks for project instructions (CLAUDE.md), so
// it must be one only this user can write: a per-role folder under the
// application data folder, 0700 and checked to be ours, or failing that a
// fresh private temp folder that is removed afterwards.
#include <filesystem>
#include <string_view>

namespace tivra_llm_spawn {

class WorkDir {
 public:
  // role: e.g. "writer", "grader", "investigator", "reviewer".
  explicit WorkDir(std::string_view role);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // Empty when no private folder could be made.
  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
  bool remove_on_close_ = false;
};

// app_data_dir()/"scratch"/"tivra-<role>-cwd"
std::filesystem::path work_dir_path(std::string_view role);

// Whether an agent project folder (the encoded name of the folder a run
// started in) belongs to the program's own one-shot runs: a scratch folder
// of work_dir_path, one of the scratch folders earlier versions used, or a
// temporary folder. Such runs are never a user's session.
bool is_scratch_project_folder(std::string_view name);

}  // namespace tivra_llm_spawn
