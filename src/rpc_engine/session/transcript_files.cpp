// Finding the agent's transcript files. The walk is the same one the
// metrics reports use: an explicit stack, the last folder found read first.
#include <system_error>

#include "rpc_engine/session/session.hpp"
#include "rpc_engine/persist/transcripts.hpp"

namespace rpc_engine::session {
namespace fs = std::filesystem;

std::optional<fs::path> sessions_projects_dir() { return persist::transcripts_projects_dir(); }

std::vector<fs::path> collect_jsonl_files(const fs::path& root, std::size_t max) {
  std::vector<fs::path> found;
  if (max == 0) return found;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      const auto status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
      } else if (it->path().extension() == ".jsonl") {
        found.push_back(it->path());
        if (found.size() >= max) return found;
      }
    }
  }
  return found;
}

std::optional<fs::path> find_transcript_by_id(const fs::path& folder, std::string_view id) {
  for (auto& path : collect_jsonl_files(folder, kMaxTranscriptFiles))
    if (path.stem().string() == id) return path;
  return std::nullopt;
}

}  // namespace rpc_engine::session
