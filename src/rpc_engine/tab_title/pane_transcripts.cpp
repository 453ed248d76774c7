#include "rpc_engine/tab_title/pane_transcripts.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/process_cwd.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/terminal/config_dir.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/work_dir.hpp"

namespace rpc_engine::tab_title {
namespace fs = std::filesystem;
namespace u8 = tivra_base::utf8;

namespace {

constexpr std::size_t kPromptWindow = 4 * 1024 * 1024;
constexpr std::size_t kPromptMaxBytes = 400;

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

std::string strip_image_markers(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with("[Image")) {
      auto close = text.find(']', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool is_non_prompt(std::string_view p) {
  for (std::string_view prefix : {"<", "[T4", "Caveat:", "Tool Call Safety Classification", "VERDICT:", "BLOCKER:",
                                  "SHOULD-FIX:", "CHANGES REQUESTED:", "tier=full reason=", "tier=mini reason=",
                                  "permissionDecision", "[Reviewed by ",
                                  "This session is being continued from a previous conversation"})
    if (p.starts_with(prefix)) return true;
  return false;
}

std::vector<std::string> collect_uncached(const fs::path& path) {
  std::vector<std::string> out;
  const auto buf = tivra_base::read_file_tail(path, kPromptWindow);
  if (!buf) return out;
  const std::string text = u8::lossy_decode(*buf);
  for (auto raw : terminal::split_lines(text)) {
    auto line = u8::trim(raw);
    if (line.empty()) continue;
    auto v = tivra_base::parse_json(line);
    if (!v || !v->is_object()) continue;
    if (tivra_base::get_string(*v, "type") != std::optional<std::string>("user")) continue;
    if (tivra_base::get_bool(*v, "isSidechain") == true || tivra_base::get_bool(*v, "isMeta") == true) continue;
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
        if (tool_result) continue;
        for (const auto& el : content) {
          if (el.is_object() && tivra_base::get_string(el, "type") == std::optional<std::string>("text")) {
            prompt = tivra_base::get_string(el, "text").value_or("");
            break;
          }
        }
      }
    }
    std::string cleaned(u8::trim(strip_image_markers(prompt)));
    if (cleaned.size() < 3 || is_non_prompt(cleaned)) continue;
    if (cleaned.size() > kPromptMaxBytes) cleaned = std::string(u8::take_bytes(cleaned, kPromptMaxBytes));
    out.push_back(std::move(cleaned));
  }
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
  return !session_user_prompts(path)->empty();
}

fs::path pane_session_map_path() { return terminal::ride1_config_dir() / "tivra-pane-sessions.json"; }

std::vector<std::pair<std::string, fs::path>> hook_transcripts_of_server(std::string_view server) {
  std::vector<std::pair<std::string, fs::path>> out;
  if (server.empty()) return out;
  auto map = read_map();
  if (!map) return out;
  for (const auto& [id, entry] : map->items()) {
    if (tivra_base::get_string(entry, "server") != std::optional<std::string>(std::string(server))) continue;
    if (auto t = transcript_of(entry)) out.emplace_back(id, fs::path(*t));
  }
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

std::optional<fs::path> session_jsonl_for_pane(const WindowKey& window, std::int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return std::nullopt;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  const auto contested = contested_hook_transcripts(window.server);
  auto p = session_jsonl_for_window(window);
  if (!p || !is_real_session_jsonl(*p)) return std::nullopt;
  if (contested.contains(p->lexically_normal())) return std::nullopt;
  return p;
}

}  // namespace rpc_engine::tab_title
