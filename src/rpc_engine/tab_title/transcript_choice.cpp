#include "rpc_engine/tab_title/transcript_choice.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/window_titles.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/tmux_server.hpp"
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

LiveWindows list_live_windows() {
  auto ran = terminal::run_tmux_blocking(
      {"list-windows", "-a", "-F", "#{window_id}\t" + std::string(tivra_base::tmux_server::kTagFormat)});
  if (!ran || !ran->success()) return std::nullopt;
  return parse_live_windows(ran->out);
}

std::atomic<LiveWindowLister> g_lister{nullptr};


bool is_other(const WindowKey* key, const std::string& name) { return !key || name != key->text(); }

// Transcripts other windows' hook-map entries own: their uncontested
// entries of this server.
std::set<fs::path> claimed_by_hook_map(const WindowKey* key, const std::string& server) {
  std::set<fs::path> claimed;
  const auto contested = contested_hook_transcripts(server);
  for (const auto& [id, transcript] : hook_transcripts_of_server(server)) {
    if (key && id == key->id) continue;
    std::error_code ec;
    if (fs::is_regular_file(transcript, ec) && !contested.contains(transcript.lexically_normal())) {
      claimed.insert(transcript);
      claimed.insert(transcript.lexically_normal());
    }
  }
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

LiveWindowSet parse_live_windows(std::string_view output) {
  LiveWindowSet live;
  const std::string text = u8::lossy_decode(output);
  for (auto line : terminal::split_lines(text)) {
    auto fields = terminal::split_tabs(line);
    if (fields.size() < 2) continue;
    WindowKey window{std::string(u8::trim(fields[0])), tivra_base::tmux_server::tag_of(fields[1])};
    if (!window.usable()) continue;
    live.server = window.server;
    live.keys.insert(window.text());
  }
  return live;
}

std::optional<fs::path> choose_title_transcript(const std::optional<WindowKey>& given_key, std::int64_t pane_pid,
                                                const LiveWindows* live_given) {
  // Only a usable key ties the choice to one window.
  const WindowKey* key = given_key && given_key->usable() ? &*given_key : nullptr;
  if (key) {
    const auto contested = contested_hook_transcripts(key->server);
    auto p = session_jsonl_for_window(*key);
    if (p && is_real_session_jsonl(*p) && !contested.contains(p->lexically_normal())) return p;
  }
  if (pane_pid < 1) return std::nullopt;
  auto cwd = pane_cwd(pane_pid);
  if (!cwd) return std::nullopt;
  const auto folders = persist::project_folders(*cwd);
  if (folders.empty()) return std::nullopt;
  std::error_code ec;

  const LiveWindows live = live_given ? *live_given : live_window_ids();
  {
    std::lock_guard guard(g_assign_mu);
    auto& assign = cwd_assign();
    if (live) std::erase_if(assign, [&](const auto& e) { return !live->keys.contains(e.first); });
    while (assign.size() > kMaxAssignments) assign.erase(assign.begin());
  }
  if (live) forget_dead_window_titles(live->keys);

  auto claimed = claimed_by_hook_map(key, key ? key->server : live ? live->server : std::string());
  // Which transcripts other windows were given, the choice and this
  // window's assignment are one hold of the lock: windows listed side by
  // side never both take the transcript neither had claimed yet.
  std::lock_guard guard(g_assign_mu);
  auto& assign = cwd_assign();
  for (const auto& [name, path] : assign)
    if (is_other(key, name)) claimed.insert(path);
  if (key) {
    const auto in_folders = [&](const fs::path& p) {
      return std::any_of(folders.begin(), folders.end(),
                         [&](const fs::path& f) { return p.parent_path().lexically_normal() == f.lexically_normal(); });
    };
    if (auto it = assign.find(key->text()); it != assign.end()) {
      const fs::path earlier = it->second;
      if (in_folders(earlier) && !is_claimed(claimed, earlier) && fs::is_regular_file(earlier, ec) &&
          is_real_session_jsonl(earlier))
        return earlier;
    }
  }
  auto newest = persist::newest_real_session_in(folders, claimed, *cwd);
  if (key) {
    if (newest) assign[key->text()] = *newest;
    else assign.erase(key->text());
  }
  return newest;
}

void set_live_window_lister_for_tests(LiveWindowLister lister) { g_lister.store(lister); }

void reset_cwd_assignments_for_tests() {
  std::lock_guard guard(g_assign_mu);
  cwd_assign().clear();
}

}  // namespace rpc_engine::tab_title
