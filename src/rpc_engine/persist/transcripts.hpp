#pragma once
// Finding the agent's session to resume for a working folder: its project
// folder under the projects folder, and the newest transcript there that
// holds a real user prompt.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rpc_engine::persist {

// TIVRA_CLAUDE_PROJECTS_DIR when set and not empty, else
// $HOME/.claude/projects, else none. Not checked for existence.
std::optional<std::filesystem::path> agent_projects_dir();
// Where the agents the desktop starts keep their transcripts: they run with
// CLAUDE_CONFIG_DIR set to the gated folder, so its "projects" when that is
// a folder; else agent_projects_dir().
std::optional<std::filesystem::path> transcripts_projects_dir();
// The agent's name for a working folder's project folder: every character
// outside A-Z, a-z and 0-9 becomes "-" (one per UTF-16 unit, as the agent
// counts them), so ~/code/my_app and site.io keep no "_" or ".".
std::string project_folder_name(std::string_view cwd);
// The name earlier versions looked for: the trimmed folder with only "/"
// and " " turned into "-". Kept as a second place to look.
std::string legacy_project_folder_name(std::string_view cwd);
// The working folder's project folders that exist under `projects`: the
// agent's name first, then the earlier name when it differs.
std::vector<std::filesystem::path> project_folders_in(const std::filesystem::path& projects, std::string_view cwd);
// The same under transcripts_projects_dir(); empty for a blank folder.
std::vector<std::filesystem::path> project_folders(std::string_view cwd);
// The newest transcript with a real user prompt in the first of `folders`
// that holds one, skipping `skip`. With `cwd`, a transcript whose lines
// record another working folder is passed over: folders whose names differ
// only in marks ("my app", "my_app") share one project folder.
std::optional<std::filesystem::path> newest_real_session_in(const std::vector<std::filesystem::path>& folders,
                                                            const std::set<std::filesystem::path>& skip,
                                                            std::optional<std::string_view> cwd = std::nullopt);
// A transcript's session id when it may go on a launch line.
std::optional<std::string> resume_id_of(const std::filesystem::path& transcript);

// What the start of a transcript (its first 256 KiB, one read) tells: a
// real user prompt, and the working folder the agent recorded on its first
// line that names one ("cwd"). Cached per file as it was (size, mtime).
struct TranscriptHead {
  bool real = false;
  std::optional<std::string> cwd;
};
TranscriptHead transcript_head(const std::filesystem::path& transcript);
// Two spellings of one folder: equal texts (a trailing "/" aside), or one
// folder on disk.
bool same_folder(std::string_view a, std::string_view b);
// A transcript recording no folder fits any.
bool transcript_fits_folder(const std::filesystem::path& transcript, std::string_view cwd);

bool jsonl_has_real_user_prompt(const std::filesystem::path& transcript);
std::optional<std::filesystem::path> newest_real_session_in_dir(const std::filesystem::path& dir,
                                                                const std::set<std::filesystem::path>& skip);
std::optional<std::filesystem::path> newest_real_session_in_dir(const std::filesystem::path& dir,
                                                                const std::set<std::filesystem::path>& skip,
                                                                std::optional<std::string_view> cwd);
std::optional<std::string> resolve_resume_id(std::string_view cwd);
bool resume_id_still_resolves(std::string_view cwd, std::string_view session_id);
// The transcript `<session_id>.jsonl` in the folder's project folders, when
// the id may go on a launch line and the file is there.
std::optional<std::filesystem::path> transcript_of_id(std::string_view cwd, std::string_view session_id);

}  // namespace rpc_engine::persist
