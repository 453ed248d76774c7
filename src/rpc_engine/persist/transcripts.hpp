#pragma once
// Finding the agent's session to resume for a working folder: its project
// folder under the projects folder, and the newest transcript there that
// holds a real user prompt.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace rpc_engine::persist {

// TIVRA_CLAUDE_PROJECTS_DIR when set and not empty, else
// $HOME/.claude/projects, else none. Not checked for existence.
std::optional<std::filesystem::path> agent_projects_dir();
// The working folder, trimmed, with every "/" and space turned into "-".
std::string project_folder_name(std::string_view cwd);

bool jsonl_has_real_user_prompt(const std::filesystem::path& transcript);
std::optional<std::filesystem::path> newest_real_session_in_dir(const std::filesystem::path& dir,
                                                                const std::set<std::filesystem::path>& skip);
std::optional<std::string> resolve_resume_id(std::string_view cwd);
bool resume_id_still_resolves(std::string_view cwd, std::string_view session_id);

}  // namespace rpc_engine::persist
