#include "rpc_engine/persist/unmade_tabs.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace rpc_engine::persist {
namespace {

struct UnmadeTabs {
  std::mutex mu;
  std::map<std::filesystem::path, std::map<std::int64_t, PersistedWindow>> by_file;
};

UnmadeTabs& unmade_tab_records() {
  static auto* tabs = new UnmadeTabs();  // lives as long as the process
  return *tabs;
}

}  // namespace

void note_unmade_tab(const std::filesystem::path& file, const PersistedWindow& tab) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  u.by_file[file].insert_or_assign(tab.index, tab);
}

void note_tab_made(const std::filesystem::path& file, std::int64_t index) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  auto tabs = u.by_file.find(file);
  if (tabs == u.by_file.end()) return;
  tabs->second.erase(index);
  if (tabs->second.empty()) u.by_file.erase(tabs);
}

std::vector<PersistedWindow> place_unmade_tabs(const std::filesystem::path& file,
                                               const std::vector<PersistedWindow>& listed) {
  auto& u = unmade_tab_records();
  std::lock_guard guard(u.mu);
  auto tabs = u.by_file.find(file);
  if (tabs == u.by_file.end()) return {};
  std::set<std::int64_t> held;
  for (const auto& w : listed) held.insert(w.index);
  std::map<std::int64_t, PersistedWindow> placed;
  std::vector<PersistedWindow> displaced;
  for (const auto& [index, tab] : tabs->second) {
    if (held.contains(index)) displaced.push_back(tab);
    else placed.insert_or_assign(index, tab);
  }
  for (auto& tab : displaced) {
    std::int64_t last = held.empty() ? tab.index : *held.rbegin();
    if (!placed.empty()) last = std::max(last, placed.rbegin()->first);
    tab.index = last + 1;
    placed.insert_or_assign(tab.index, std::move(tab));
  }
  tabs->second = placed;
  std::vector<PersistedWindow> out;
  for (auto& [index, tab] : placed) out.push_back(std::move(tab));
  return out;
}

}  // namespace rpc_engine::persist
