#include "rpc_engine/tab_title/pane_transcripts.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/process_cwd.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/terminal/config_dir.hpp"
#include "rpc_engine/tab_title/transcript_follow.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/readable_lines.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/work_dir.hpp"

namespace rpc_engine::tab_title {
namespace fs = std::filesystem;
namespace u8 = tivra_base::utf8;

namespace {

constexpr std::size_t kPromptWindow = 4 * 1024 * 1024;

std::optional<tivra_base::Json> read_map() {
  auto text = tivra_base::read_file(pane_session_map_path(), 16 * 1024 * 1024);
  if (!text) return std::nullopt;
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The hook writes "transcript_path"; older maps say "transcript".
std::optional<std::string> transcript_of(const tivra_base::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"transcript_path", "transcript"}) {
    if (entry.contains(key) && entry[key].is_string()) {
      std::string t(u8::trim(entry[key].get<std::string>()));
      if (!t.empty()) return t;
    }
  }
  return std::nullopt;
}

std::vector<std::string> collect_uncached(const fs::path& path) {
  std::vector<std::string> out;
  const auto buf = tivra_base::read_file_tail(path, kPromptWindow);
  if (!buf) return out;
  tivra_base::for_each_readable_line(*buf, [&](std::string_view line) {
    auto v = tivra_base::parse_json(line);
    if (!v || !v->is_object()) return true;
    if (tivra_base::get_string(*v, "type") != std::optional<std::string>("user")) return true;
    if (tivra_base::get_bool(*v, "isSidechain") == true || tivra_base::get_bool(*v, "isMeta") == true) return true;
    std::string prompt;
    if (v->contains("message") && (*v)["message"].is_object() && (*v)["message"].contains("content")) {
      const auto& content = (*v)["message"]["content"];
      if (content.is_string()) {
        prompt = content.get<std::string>();
      } else if (content.is_array()) {
        bool tool_result = false;
        for (const auto& el : content)
          if (el.is_object() && tivra_base::get_string(el, "type") == std::optional<std::string>("tool_result"))
            tool_result = true;
        if (tool_result) return true;
        for (const auto& el : content) {
          if (el.is_object() && tivra_base::get_string(el, "type") == std::optional<std::string>("text")) {
            prompt = tivra_base::get_string(el, "text").value_or("");
            break;
          }
        }
      }
    }
    if (auto cleaned = titled_prompt_text(prompt)) out.push_back(std::move(*cleaned));
    return true;
  });
  return out;
}

struct CacheKey {
  std::string path;
  std::uint64_t size;
  std::int64_t mtime_ns;
  auto operator<=>(const CacheKey&) const = default;
};

using SharedPrompts = std::shared_ptr<const std::vector<std::string>>;

std::mutex g_cache_mu;
std::map<CacheKey, SharedPrompts>& prompt_cache() {
  static auto* cache = new std::map<CacheKey, SharedPrompts>();
  return *cache;
}

const SharedPrompts& no_prompts() {
  static const auto* none = new SharedPrompts(std::make_shared<const std::vector<std::string>>());
  return *none;
}

}  // namespace

std::vector<std::string> collect_session_user_prompts(const fs::path& path) { return *session_user_prompts(path); }

std::shared_ptr<const std::vector<std::string>> session_user_prompts(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return no_prompts();
  const CacheKey key{path.string(), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  {
    std::lock_guard guard(g_cache_mu);
    if (auto it = prompt_cache().find(key); it != prompt_cache().end()) return it->second;
  }
  SharedPrompts prompts = std::make_shared<const std::vector<std::string>>(collect_uncached(path));
  std::lock_guard guard(g_cache_mu);
  auto& cache = prompt_cache();
  // One entry per path: a grown transcript replaces its older reading.
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->first.path == key.path) it = cache.erase(it);
    else ++it;
  }
  if (cache.size() > 256) cache.clear();
  cache.emplace(key, prompts);
  return prompts;
}

std::optional<std::string> pane_cwd(std::int64_t pid) { return platform::process_cwd(pid); }

std::optional<fs::path> title_projects_dir() { return persist::transcripts_projects_dir(); }

bool is_real_session_jsonl(const fs::path& path) {
  if (!path.has_parent_path()) return false;
  const std::string name = path.parent_path().filename().string();
  if (name.empty() || !u8::is_valid(name) || tivra_llm_spawn::is_scratch_project_folder(name)) return false;
  // Followed by its place: a prompt that scrolled far back still counts.
  const auto facts = follow_transcript(path);
  return facts && facts->has_prompt;
}

fs::path pane_session_map_path() { return terminal::ride1_config_dir() / "tivra-pane-sessions.json"; }

namespace {

struct ServerEntry {
  std::string window_id;
  fs::path transcript;
  const tivra_base::Json* record;
};

// The map's entries that name `server`, with their transcripts.
std::vector<ServerEntry> entries_of_server(const tivra_base::Json& map, std::string_view server) {
  std::vector<ServerEntry> out;
  if (server.empty()) return out;
  for (const auto& [id, entry] : map.items()) {
    if (tivra_base::get_string(entry, "server") != std::optional<std::string>(std::string(server))) continue;
    if (auto t = transcript_of(entry)) out.push_back({id, fs::path(*t), &entry});
  }
  return out;
}

std::optional<double> mark_seconds(const tivra_base::Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  const double ms = it->is_number_unsigned() ? static_cast<double>(it->get<std::uint64_t>())
                                             : static_cast<double>(it->get<std::int64_t>());
  return ms / 1000.0;
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> hook_transcripts_of_server(std::string_view server) {
  std::vector<std::pair<std::string, fs::path>> out;
  if (server.empty()) return out;
  auto map = read_map();
  if (!map) return out;
  for (auto& e : entries_of_server(*map, server)) out.emplace_back(std::move(e.window_id), std::move(e.transcript));
  return out;
}

std::optional<fs::path> session_jsonl_for_window(const WindowKey& window) {
  if (!window.usable()) return std::nullopt;
  for (const auto& [id, transcript] : hook_transcripts_of_server(window.server)) {
    if (id != window.id) continue;
    std::error_code ec;
    if (!fs::is_regular_file(transcript, ec)) return std::nullopt;
    return transcript;
  }
  return std::nullopt;
}

std::set<fs::path> contested_hook_transcripts(std::string_view server) {
  std::set<fs::path> seen, contested;
  for (const auto& entry : hook_transcripts_of_server(server)) {
    fs::path p = entry.second.lexically_normal();
    if (!seen.insert(p).second) contested.insert(p);
  }
  return contested;
}

std::optional<PaneSession> pane_session(const WindowKey& window, std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX || !window.usable()) return std::nullopt;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  // One reading of the map for the record and for whether another window
  // names its transcript.
  auto map = read_map();
  if (!map) return std::nullopt;
  const auto entries = entries_of_server(*map, window.server);
  const auto own = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.window_id == window.id; });
  if (own == entries.end()) return std::nullopt;
  const fs::path normal = own->transcript.lexically_normal();
  for (const auto& e : entries)
    if (&e != &*own && e.transcript.lexically_normal() == normal) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(own->transcript, ec) || !is_real_session_jsonl(own->transcript)) return std::nullopt;
  return PaneSession{own->transcript, mark_seconds(*own->record, "prompted_at_ms"),
                     mark_seconds(*own->record, "stopped_at_ms")};
}

std::optional<fs::path> session_jsonl_for_pane(const WindowKey& window, std::int64_t pid) {
  auto session = pane_session(window, pid);
  if (!session) return std::nullopt;
  return std::move(session->transcript);
}

}  // namespace rpc_engine::tab_title
