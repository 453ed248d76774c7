#include "rpc_engine/tab_title/transcript_choice.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/window_titles.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/marked_fields.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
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
// "#{@tivra_agent_pane}"
const std::string kLiveAgentPaneFormat = std::string("#{") + terminal::kAgentPaneOption + "}";

std::mutex g_assign_mu;
std::map<std::string, fs::path>& cwd_assign() {
  static auto* m = new std::map<std::string, fs::path>();
  return *m;
}

LiveWindows list_live_windows() {
  const std::string mark = terminal::fresh_field_mark();
  auto ran = terminal::run_tmux_blocking({"list-panes", "-a", "-F", live_panes_format(mark)});
  if (!ran || !ran->success()) return std::nullopt;
  return parse_live_windows(ran->out, mark);
}

std::atomic<LiveWindowLister> g_lister{nullptr};


bool is_other(const WindowKey* key, const std::string& name) { return !key || name != key->text(); }

// Transcripts other windows own by the hook's records.
std::set<fs::path> claimed_by_hook_map(const WindowKey* key, const ServerConversations& conversations) {
  std::set<fs::path> claimed;
  for (const auto& [id, transcript] : conversations.owned) {
    if (key && id == key->id) continue;
    std::error_code ec;
    if (fs::is_regular_file(transcript, ec)) {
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

std::string live_panes_format(std::string_view mark) {
  return terminal::marked_format({"#{window_id}", tivra_base::tmux_server::kTagFormat, "#{pane_id}",
                                  std::string_view(kLiveAgentPaneFormat), "#{pane_current_command}"},
                                 mark);
}

std::optional<LiveWindowSet> parse_live_windows(std::string_view output, std::string_view mark) {
  const std::string text = u8::lossy_decode(output);
  const auto records = terminal::marked_records(text, mark, 5);
  if (!records) return std::nullopt;
  // Each window's panes (id, command) and its recorded agent pane.
  struct Panes {
    std::vector<std::pair<std::string_view, std::string_view>> panes;
    std::string_view recorded;
  };
  std::map<std::string, Panes> windows;
  LiveWindowSet live;
  for (const auto& f : *records) {
    WindowKey window{std::string(u8::trim(f[0])), tivra_base::tmux_server::tag_of(f[1])};
    if (!window.usable()) continue;
    live.server = window.server;
    live.keys.insert(window.text());
    auto& panes = windows[window.text()];
    panes.panes.emplace_back(u8::trim(f[2]), u8::trim(f[4]));
    if (panes.recorded.empty()) panes.recorded = u8::trim(f[3]);
  }
  for (const auto& [key, w] : windows) {
    std::vector<std::string_view> ids;
    for (const auto& pane : w.panes) ids.push_back(pane.first);
    const auto agent = terminal::agent_pane_among(ids, w.recorded);
    if (!agent) continue;
    const std::string_view command = w.panes[*agent].second;
    if (!command.empty() && !terminal::pane_command_is_bare_shell(command)) live.running_agents.insert(key);
  }
  return live;
}

std::optional<fs::path> choose_title_transcript(const std::optional<WindowKey>& given_key, std::int64_t pane_pid,
                                                const LiveWindows* live_given) {
  // Only a usable key ties the choice to one window.
  const WindowKey* key = given_key && given_key->usable() ? &*given_key : nullptr;
  // The server's windows, listed at most once and only when needed.
  std::optional<LiveWindows> listed;
  auto live_now = [&]() -> const LiveWindows& {
    if (live_given) return *live_given;
    if (!listed) listed = live_window_ids();
    return *listed;
  };
  const std::string server = key ? key->server : live_now() ? live_now()->server : std::string();
  const auto conversations = conversations_of_server(server, live_given ? live_given : listed ? &*listed : nullptr);
  std::error_code ec;
  if (key) {
    for (const auto& [id, p] : conversations.owned)
      if (id == key->id && fs::is_regular_file(p, ec) && is_real_session_jsonl(p)) return p;
    // Its agent's conversation went on in another tab: what the window
    // shows now is no conversation of its folder's.
    if (conversations.moved_on.contains(key->id)) return std::nullopt;
  }
  if (pane_pid < 1) return std::nullopt;
  auto cwd = pane_cwd(pane_pid);
  if (!cwd) return std::nullopt;
  const auto folders = persist::project_folders(*cwd);
  if (folders.empty()) return std::nullopt;
  const LiveWindows& live = live_now();
  {
    std::lock_guard guard(g_assign_mu);
    auto& assign = cwd_assign();
    if (live) std::erase_if(assign, [&](const auto& e) { return !live->keys.contains(e.first); });
    while (assign.size() > kMaxAssignments) assign.erase(assign.begin());
  }
  if (live) forget_dead_window_titles(live->keys);

  auto claimed = claimed_by_hook_map(key, conversations);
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
