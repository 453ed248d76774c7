#pragma once
// A run of the agent's program that is no user's tab: the window's check
// run, a usage probe, a reviewer leg, a version read, an update, a sign-in
// status. It starts in a private folder of the program's own for its role
// (work_dir_path), never in the folder this program happened to be
// started from: the agent reads a folder's own settings, and a print-mode
// run asks no trust question before it carries out the hooks and helper
// commands they name. The environment is less strip_env_names.
//
// A session (print mode) also takes its tool policy's arguments: with
// ToolPolicy::None it has no tools, no MCP server and loads the user's own
// settings alone. A command that starts no session (`--version`, `update`,
// `auth status`) takes none of those, which such commands do not read.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/process.hpp"
#include "tivra_llm_spawn/launcher.hpp"
#include "tivra_llm_spawn/work_dir.hpp"

namespace tivra_llm_spawn {

class OwnRun {
 public:
  // A print-mode session: `claude`, `args`, the policy's arguments, the
  // prompt on standard input (print_run).
  OwnRun(std::string_view role, const std::filesystem::path& claude, std::vector<std::string> args,
         std::string_view prompt, const ToolPolicy& tools);
  // A command that starts no session: `claude` and `args`.
  OwnRun(std::string_view role, const std::filesystem::path& claude, std::vector<std::string> args);

  OwnRun(const OwnRun&) = delete;
  OwnRun& operator=(const OwnRun&) = delete;

  // Everything but the program, its arguments, the folder and the
  // environment's removals is the caller's to add: the deadline, the caps.
  tivra_base::ProcessSpec& process() { return process_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Runs the process in the role's folder; fails without starting anything
  // when no private folder could be made.
  std::expected<tivra_base::ProcessResult, tivra_base::ProcessError> run() const;

 private:
  WorkDir folder_;
  tivra_base::ProcessSpec process_;
};

inline constexpr std::string_view kNoOwnFolderText = "no private working folder for the agent's run";
// The role (folder) of the commands that start no session.
inline constexpr std::string_view kCommandRole = "agent-command";

}  // namespace tivra_llm_spawn
