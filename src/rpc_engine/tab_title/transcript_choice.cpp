#include "rpc_engine/tab_title/transcript_choice.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/window_titles.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::tab_title {
namespace {

namespace fs = std::filesystem;
namespace u8 = tivra_base::utf8;

constexpr std::size_t kMaxAssignments = 64;

std::mutex g_assign_mu;
std::map<std::string, fs::path>& cwd_assign() {
  static auto* m = new std::map<std::string, fs::path>();
  return *m;
}

std::optional<std::set<std::string>> list_live_windows() {
  auto ran = terminal::run_tmux_blocking({"list-windows", "-a", "-F", "#{window_id}"});
  if (!ran || !ran->success()) return std::nullopt;
  std::set<std::string> live;
  const std::string text = ran->stdout_text();
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const auto line = u8::trim(rest.substr(0, nl));
    if (!line.empty()) live.emplace(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return live;
}

std::atomic<LiveWindowLister> g_lister{nullptr};


bool is_other(const std::optional<std::string>& key, const std::string& name) { return !key || name != *key; }

// Transcripts other windows already own: their uncontested map entries
// and the project-folder choices made for them earlier.
std::set<fs::path> claimed_by_others(const std::optional<std::string>& key) {
  std::set<fs::path> claimed;
  auto text = tivra_base::read_file(pane_session_map_path(), 16 * 1024 * 1024);
  if (text) {
    auto map = tivra_base::parse_json(*text);
    if (map && map->is_object()) {
      const auto contested = contested_hook_transcripts();
      for (const auto& [name, entry] : map->items()) {
        if (!is_other(key, name) || !entry.is_object()) continue;
        for (const char* member : {"transcript_path", "transcript"}) {
          if (!entry.contains(member) || !entry[member].is_string()) continue;
          const std::string t(u8::trim(entry[member].get<std::string>()));
          if (t.empty()) continue;
          std::error_code ec;
          const fs::path p(t);
          if (fs::is_regular_file(p, ec) && !contested.contains(p.lexically_normal())) {
            claimed.insert(p);
            claimed.insert(p.lexically_normal());
          }
          break;
        }
      }
    }
  }
  std::lock_guard guard(g_assign_mu);
  for (const auto& [name, path] : cwd_assign())
    if (is_other(key, name)) claimed.insert(path);
  return claimed;
}

bool is_claimed(const std::set<fs::path>& claimed, const fs::path& p) {
  return claimed.contains(p) || claimed.contains(p.lexically_normal());
}

}  // namespace

LiveWindows live_window_ids() {
  if (auto fake = g_lister.load()) return fake();
  return list_live_windows();
}

std::optional<fs::path> choose_title_transcript(const std::optional<std::string>& key, std::int64_t pane_pid,
                                                const LiveWindows* live_given) {
  const auto contested = contested_hook_transcripts();
  if (key) {
    auto p = session_jsonl_for_window(*key);
    if (p && is_real_session_jsonl(*p) && !contested.contains(p->lexically_normal())) return p;
  }
  if (pane_pid < 1) return std::nullopt;
  auto cwd = pane_cwd(pane_pid);
  if (!cwd) return std::nullopt;
  auto projects = title_projects_dir();
  if (!projects) return std::nullopt;
  const fs::path folder = *projects / persist::project_folder_name(*cwd);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;

  const LiveWindows live = live_given ? *live_given : live_window_ids();
  {
    std::lock_guard guard(g_assign_mu);
    auto& assign = cwd_assign();
    if (live) std::erase_if(assign, [&](const auto& e) { return !live->contains(e.first); });
    while (assign.size() > kMaxAssignments) assign.erase(assign.begin());
  }
  if (live) forget_dead_window_titles(*live);

  const auto claimed = claimed_by_others(key);
  if (key) {
    std::optional<fs::path> earlier;
    {
      std::lock_guard guard(g_assign_mu);
      if (auto it = cwd_assign().find(*key); it != cwd_assign().end()) earlier = it->second;
    }
    if (earlier && earlier->parent_path().lexically_normal() == folder.lexically_normal() &&
        !is_claimed(claimed, *earlier) && fs::is_regular_file(*earlier, ec) && is_real_session_jsonl(*earlier))
      return earlier;
  }
  auto newest = persist::newest_real_session_in_dir(folder, claimed);
  if (key) {
    std::lock_guard guard(g_assign_mu);
    if (newest) cwd_assign()[*key] = *newest;
    else cwd_assign().erase(*key);
  }
  return newest;
}

void set_live_window_lister_for_tests(LiveWindowLister lister) { g_lister.store(lister); }

void reset_cwd_assignments_for_tests() {
  std::lock_guard guard(g_assign_mu);
  cwd_assign().clear();
}

}  // namespace rpc_engine::tab_title
