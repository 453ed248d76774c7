#include "rpc_engine/persist/transcripts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <system_error>
#include <vector>

#include "rpc_engine/terminal/launch_lines.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/readable_lines.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::persist {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kPromptProbeBytes = 256 * 1024;
}

std::optional<fs::path> agent_projects_dir() {
  if (auto p = tivra_base::env_non_empty("TIVRA_CLAUDE_PROJECTS_DIR")) return fs::path(*p);
  if (auto home = tivra_base::env_non_empty("HOME")) return fs::path(*home) / ".claude/projects";
  return std::nullopt;
}

std::optional<fs::path> transcripts_projects_dir() {
  const fs::path gated = terminal::ride1_config_dir() / "projects";
  std::error_code ec;
  if (fs::is_directory(gated, ec)) return gated;
  return agent_projects_dir();
}

std::string project_folder_name(std::string_view cwd) {
  std::string name;
  for (char32_t cp : tivra_base::utf8::to_code_points(tivra_base::utf8::lossy_decode(cwd))) {
    const bool kept = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
    if (kept) name.push_back(static_cast<char>(cp));
    else name.append(cp > 0xFFFF ? "--" : "-");
  }
  return name;
}

std::string legacy_project_folder_name(std::string_view cwd) {
  std::string name(tivra_base::utf8::trim(cwd));
  for (char& c : name)
    if (c == '/' || c == ' ') c = '-';
  return name;
}

std::vector<fs::path> project_folders_in(const fs::path& projects, std::string_view cwd) {
  std::vector<fs::path> out;
  if (tivra_base::utf8::trim(cwd).empty()) return out;
  for (const std::string& name : {project_folder_name(cwd), legacy_project_folder_name(cwd)}) {
    if (name.empty() || name == "." || name == "..") continue;
    const fs::path folder = projects / name;
    std::error_code ec;
    if (fs::is_directory(folder, ec) && std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

std::vector<fs::path> project_folders(std::string_view cwd) {
  auto projects = transcripts_projects_dir();
  if (!projects) return {};
  return project_folders_in(*projects, cwd);
}

namespace {

// What was judged, per file as it was then (size and modification time):
// the window listing asks for the same transcripts on every call.
struct Judged {
  std::uint64_t size;
  std::int64_t mtime_ns;
  TranscriptHead head;
};
std::mutex g_judged_mu;
std::unordered_map<std::string, Judged>& judged() {
  static auto* m = new std::unordered_map<std::string, Judged>();
  return *m;
}

TranscriptHead judge_uncached(int fd);

}  // namespace

bool jsonl_has_real_user_prompt(const fs::path& transcript) { return transcript_head(transcript).real; }

TranscriptHead transcript_head(const fs::path& transcript) {
  auto file = tivra_base::RegularFile::open(transcript);
  if (!file) return {};
  const struct stat& st = file->status();
  const std::uint64_t size = file->size();
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const std::string key = transcript.string();
  {
    std::lock_guard guard(g_judged_mu);
    if (auto it = judged().find(key); it != judged().end() && it->second.size == size && it->second.mtime_ns == mtime)
      return it->second.head;
  }
  TranscriptHead head = judge_uncached(file->fd());
  std::lock_guard guard(g_judged_mu);
  if (judged().size() > 1024) judged().clear();
  judged()[key] = Judged{size, mtime, head};
  return head;
}

namespace {

TranscriptHead judge_uncached(int fd) {
  TranscriptHead head;
  std::string buf(kPromptProbeBytes, '\0');
  // One read call: what it gives is all that is judged.
  ssize_t n;
  do {
    n = ::read(fd, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return head;
  buf.resize(static_cast<std::size_t>(n));
  tivra_base::for_each_readable_line(buf, [&](std::string_view line) {
    auto v = tivra_base::parse_json(line);
    if (!v || !v->is_object()) return true;
    if (!head.cwd)
      if (auto cwd = tivra_base::get_string(*v, "cwd"); cwd && !cwd->empty()) head.cwd = std::move(*cwd);
    if (!head.real && tivra_base::get_string(*v, "type") == std::optional<std::string>("user")) head.real = true;
    return !(head.real && head.cwd);
  });
  return head;
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
  };
  if (bare(a) == bare(b)) return true;
  // One folder reached through a link, or spelled another way.
  std::error_code ec;
  const bool same = fs::equivalent(fs::path(std::string(a)), fs::path(std::string(b)), ec);
  return !ec && same;
}

bool transcript_fits_folder(const fs::path& transcript, std::string_view cwd) {
  const auto head = transcript_head(transcript);
  return !head.cwd || same_folder(*head.cwd, cwd);
}

std::optional<fs::path> newest_real_session_in_dir(const fs::path& dir, const std::set<fs::path>& skip) {
  return newest_real_session_in_dir(dir, skip, std::nullopt);
}

std::optional<fs::path> newest_real_session_in_dir(const fs::path& dir, const std::set<fs::path>& skip,
                                                   std::optional<std::string_view> cwd) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  struct Candidate {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Candidate> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (p.extension() != ".jsonl" || skip.contains(p)) continue;
    std::error_code tec;
    // Each time read once: files that grow while we sort must not change
    // the order under the sort's feet.
    auto t = fs::last_write_time(p, tec);
    if (tec) continue;
    found.push_back({p, t});
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  for (const auto& c : found) {
    const auto head = transcript_head(c.path);
    if (!head.real) continue;
    if (cwd && head.cwd && !same_folder(*head.cwd, *cwd)) continue;
    return c.path;
  }
  return std::nullopt;
}

std::optional<fs::path> newest_real_session_in(const std::vector<fs::path>& folders, const std::set<fs::path>& skip,
                                               std::optional<std::string_view> cwd) {
  for (const auto& folder : folders)
    if (auto newest = newest_real_session_in_dir(folder, skip, cwd)) return newest;
  return std::nullopt;
}

std::optional<std::string> resume_id_of(const fs::path& transcript) {
  std::string stem = tivra_base::utf8::lossy_decode(transcript.stem().string());
  if (!terminal::checked_resume_id(stem)) return std::nullopt;
  return stem;
}

std::optional<std::string> resolve_resume_id(std::string_view cwd) {
  auto newest = newest_real_session_in(project_folders(cwd), {}, cwd);
  if (!newest) return std::nullopt;
  return resume_id_of(*newest);
}

bool resume_id_still_resolves(std::string_view cwd, std::string_view session_id) {
  return transcript_of_id(cwd, session_id).has_value();
}

std::optional<fs::path> transcript_of_id(std::string_view cwd, std::string_view session_id) {
  // The id names a file name; it must not reach another folder.
  if (!terminal::checked_resume_id(session_id)) return std::nullopt;
  for (const auto& folder : project_folders(cwd)) {
    const fs::path p = folder / (std::string(session_id) + ".jsonl");
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

}  // namespace rpc_engine::persist
