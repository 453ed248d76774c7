#include "rpc_engine/persist/unmade_tabs.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "rpc_engine/terminal/tiv_guards.hpp"

namespace rpc_engine::persist {
namespace {

struct UnmadeTabRecords {
  std::mutex mu;
  std::map<std::filesystem::path, std::map<std::int64_t, UnmadeTab>> by_file;
};

UnmadeTabRecords& unmade_tab_records() {
  static auto* tabs = new UnmadeTabRecords();  // lives as long as the process
  return *tabs;
}

}  // namespace

void note_unmade_tab(const std::filesystem::path& file, const PersistedWindow& tab,
                     std::optional<terminal::TabAttempt> unanswered) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  auto& tabs = u.by_file[file];
  UnmadeTab record{tab, {}, terminal::tiv_now(), kFirstUnmadeRetry};
  if (auto was = tabs.find(tab.index); was != tabs.end()) {
    record.wait = std::min<std::chrono::seconds>(was->second.wait * 2, kLastUnmadeRetry);
    // An earlier attempt that got no answer may still show its window.
    record.unanswered = std::move(was->second.unanswered);
  }
  if (unanswered) record.unanswered.push_back(std::move(*unanswered));
  if (record.unanswered.size() > kUnansweredAttemptsKept)
    record.unanswered.erase(record.unanswered.begin(),
                            record.unanswered.end() - static_cast<std::ptrdiff_t>(kUnansweredAttemptsKept));
  tabs.insert_or_assign(tab.index, std::move(record));
}

void note_tab_waiting_for_user(const std::filesystem::path& file, PersistedWindow tab) {
  tab.waits_for_user = true;
  tab.claude_session_id.reset();
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  auto& tabs = u.by_file[file];
  if (tabs.contains(tab.index)) return;
  tabs.insert_or_assign(tab.index, UnmadeTab{std::move(tab), {}, terminal::tiv_now(), kFirstUnmadeRetry});
}

void note_launch_into_window_failed(const std::filesystem::path& file, std::int64_t index) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  auto tabs = u.by_file.find(file);
  if (tabs == u.by_file.end()) return;
  auto tab = tabs->second.find(index);
  if (tab == tabs->second.end()) return;
  UnmadeTab& record = tab->second;
  if (record.launch_into_window_failed) record.wait = std::min<std::chrono::seconds>(record.wait * 2, kLastUnmadeRetry);
  record.launch_into_window_failed = true;
  record.tried = terminal::tiv_now();
}

void note_tab_made(const std::filesystem::path& file, std::int64_t index) { drop_unmade_tab(file, index); }

bool drop_unmade_tab(const std::filesystem::path& file, std::int64_t index) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  auto tabs = u.by_file.find(file);
  if (tabs == u.by_file.end()) return false;
  const bool dropped = tabs->second.erase(index) > 0;
  if (tabs->second.empty()) u.by_file.erase(tabs);
  return dropped;
}

bool has_unmade_tabs(const std::filesystem::path& file) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  return u.by_file.contains(file);
}

bool window_is_unmade_tab(const WindowState& window, const UnmadeTab& u) {
  // An attempt tmux answered made no window that stayed. One it did not
  // may have: that window carries its mark, wherever it is and whatever
  // it is called now.
  return std::any_of(u.unanswered.begin(), u.unanswered.end(),
                     [&](const terminal::TabAttempt& attempt) { return terminal::window_made_by(window, attempt); });
}

std::vector<PlacedTab> place_unmade_tabs(const std::filesystem::path& file,
                                         const std::map<std::int64_t, WindowState>& windows) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  auto tabs = u.by_file.find(file);
  if (tabs == u.by_file.end()) return {};
  std::set<std::int64_t> held;
  for (const auto& [index, window] : windows) held.insert(index);
  std::map<std::int64_t, PlacedTab> placed;
  std::vector<UnmadeTab> displaced;
  std::set<std::string> taken_windows;  // a window is one tab's at most
  for (auto& [index, record] : tabs->second) {
    const WindowState* found = nullptr;
    for (const auto& [at, window] : windows)
      if (!taken_windows.contains(window.id) && window_is_unmade_tab(window, record)) {
        found = &window;
        break;
      }
    if (found) {
      taken_windows.insert(found->id);
      if (!found->agent_pane.empty()) continue;  // made and launched: a tab like any other
      UnmadeTab on_window = record;
      on_window.tab.index = found->index;
      placed.insert_or_assign(found->index, PlacedTab{std::move(on_window), *found});
    } else if (held.contains(index)) {
      displaced.push_back(record);
    } else {
      placed.insert_or_assign(index, PlacedTab{record, std::nullopt});
    }
  }
  for (auto& record : displaced) {
    std::int64_t last = held.empty() ? record.tab.index : *held.rbegin();
    if (!placed.empty()) last = std::max(last, placed.rbegin()->first);
    record.tab.index = last + 1;
    placed.insert_or_assign(record.tab.index, PlacedTab{std::move(record), std::nullopt});
  }
  std::map<std::int64_t, UnmadeTab> kept;
  std::vector<PlacedTab> out;
  for (auto& [index, p] : placed) {
    kept.insert_or_assign(index, p.unmade);
    out.push_back(std::move(p));
  }
  if (kept.empty()) u.by_file.erase(tabs);
  else tabs->second = std::move(kept);
  return out;
}

}  // namespace rpc_engine::persist
