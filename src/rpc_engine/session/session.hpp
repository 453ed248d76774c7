#pragma once
// The coding agent's past sessions for the phone: summaries of the most
// recent transcripts ("session.list") and the readable turns of one
// ("session.detail"). Transcripts are JSON-lines files, one per session,
// named by the session id, under the agent's projects folder; the agent
// may be appending to them while they are read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::session {

using tivra_base::Json;

inline constexpr std::size_t kMaxTranscriptFiles = 5000;
inline constexpr std::size_t kMaxListed = 50;
inline constexpr std::size_t kMaxDetailMessages = 2000;
inline constexpr std::size_t kUserTurnChars = 4000;
inline constexpr std::size_t kAssistantTurnChars = 8000;
inline constexpr std::size_t kPreviewChars = 400;

// The gated configuration folder's "projects" when that folder exists,
// else TIVRA_CLAUDE_PROJECTS_DIR (set, not empty), else
// $HOME/.claude/projects, else none.
std::optional<std::filesystem::path> sessions_projects_dir();

// The ".jsonl" files under `root`, depth first, at most `max` of them;
// folders that cannot be read are skipped and symbolic links not followed.
std::vector<std::filesystem::path> collect_jsonl_files(const std::filesystem::path& root, std::size_t max);

// The first `limit` characters followed by "…" when the text is longer.
std::string truncate_chars(std::string_view text, std::size_t limit);

// The readable text of a user or assistant entry, none when the entry
// gives no turn (meta, sidechain or tool-result user entries, blank text).
std::optional<std::string> user_turn_text(const Json& entry);
std::optional<std::string> assistant_turn_text(const Json& entry);

// The summary object of one transcript, none when its metadata or text
// cannot be read (invalid UTF-8 included).
std::optional<Json> summarise_session(const std::filesystem::path& path);
// The summaries of the files, in order, kept between calls per file as it
// was (size, modification time, inode): a file unchanged since the last
// call is not read again. Only the files of the latest call are kept.
std::vector<std::optional<Json>> summaries_of(const std::vector<std::filesystem::path>& paths);

// The first transcript under `folder` whose file stem equals `id`.
std::optional<std::filesystem::path> find_transcript_by_id(const std::filesystem::path& folder, std::string_view id);

// The two methods. Blocking (file walks and reads): run them on the
// blocking pool.
Json session_list();
std::expected<Json, RpcError> session_detail(const Json& params);

}  // namespace rpc_engine::session
