#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "rpc_engine/session/session.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/readable_lines.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::session {
namespace fs = std::filesystem;

namespace {

// A transcript may be long; it is read whole.
constexpr std::size_t kTranscriptCap = 512u << 20;

struct FileTime {
  std::int64_t seconds = 0;
  long nanos = 0;
  auto operator<=>(const FileTime&) const = default;
};

std::optional<FileTime> modified_time(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// The file's text, or the reason it cannot be had.
std::expected<std::string, std::string> read_transcript(const fs::path& path) {
  auto bytes = tivra_base::read_file(path, kTranscriptCap);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

// Calls `visit` with each entry's type and the entry, in file order, until
// it answers false. Blank, damaged and unparsable lines (a half-written
// last line) are skipped; so are entries whose "type" is not a string.
void for_each_entry(std::string_view text, const std::function<bool(std::string_view, const Json&)>& visit) {
  tivra_base::for_each_readable_line(text, [&](std::string_view line) {
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) return true;
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_string()) return true;
    return visit(type->get_ref<const std::string&>(), entry);
  });
}

}  // namespace

Json session_list() {
  Json empty = Json::object();
  empty["sessions"] = Json::array();
  empty["total"] = 0;
  auto folder = sessions_projects_dir();
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return empty;

  // Each file's time is read once, before sorting: the agent may be
  // writing to the files meanwhile, and a comparison that re-read them
  // could contradict itself.
  struct Candidate {
    fs::path path;
    std::optional<FileTime> time;
  };
  std::vector<Candidate> files;
  for (auto& path : collect_jsonl_files(*folder, kMaxTranscriptFiles)) {
    auto time = modified_time(path);
    files.push_back(Candidate{std::move(path), time});
  }
  // Newest first; a file whose time cannot be read goes before all others.
  std::stable_sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
    if (!a.time || !b.time) return !a.time && b.time;
    return *a.time > *b.time;
  });
  if (files.size() > kMaxListed)
    tivra_base::logf("[session.list] {} transcripts on disk under {} \u2014 truncating to the {} most recent.",
                     files.size(), folder->string(), kMaxListed);

  std::vector<fs::path> listed;
  for (std::size_t i = 0; i < files.size() && i < kMaxListed; ++i) listed.push_back(files[i].path);
  Json sessions = Json::array();
  for (auto& summary : summaries_of(listed))
    if (summary) sessions.push_back(std::move(*summary));
  const std::size_t total = sessions.size();
  Json out = Json::object();
  out["sessions"] = std::move(sessions);
  out["total"] = total;
  return out;
}

std::expected<Json, RpcError> session_detail(const Json& params) {
  std::string id;
  if (params.is_object())
    if (auto it = params.find("id"); it != params.end() && it->is_string())
      id = std::string(tivra_base::utf8::trim(it->get_ref<const std::string&>()));
  if (id.empty()) return std::unexpected(RpcError::bad_request("session.detail needs an id"));

  auto folder = sessions_projects_dir();
  if (!folder) return std::unexpected(RpcError::internal("no Claude session archive dir resolvable"));
  auto path = find_transcript_by_id(*folder, id);
  if (!path) return std::unexpected(RpcError::bad_request("no session with id " + id));
  auto text = read_transcript(*path);
  if (!text) return std::unexpected(RpcError::internal("failed to read transcript: " + text.error()));

  Json messages = Json::array();
  for_each_entry(*text, [&](std::string_view type, const Json& entry) {
    if (messages.size() >= kMaxDetailMessages) return false;
    std::optional<std::string> turn;
    if (type == "user") turn = user_turn_text(entry);
    else if (type == "assistant") turn = assistant_turn_text(entry);
    if (turn) {
      Json message = Json::object();
      message["type"] = std::string(type);
      message["text"] = std::move(*turn);
      messages.push_back(std::move(message));
    }
    return true;
  });

  Json out = Json::object();
  out["session_id"] = id;
  out["message_count"] = messages.size();
  out["messages"] = std::move(messages);
  return out;
}

}  // namespace rpc_engine::session
