#include "rpc_engine/terminal/late_tabs.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "lib/relay_runtime.hpp"
#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/session_seed.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/window_start.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/child_groups.hpp"
#include "tivra_base/log.hpp"

namespace rpc_engine::terminal {
namespace {

// Late tabs kept at most: each is one tap on the phone.
constexpr std::size_t kLateTabsKept = 16;

struct LateTab {
  TabAttempt attempt;
  bool raw = false;
  // Once its window showed (and its agent was started): where, and when.
  std::optional<NewWindow> window;
  std::chrono::steady_clock::time_point shown{};
};

struct LateTabs {
  std::mutex mu;
  std::vector<LateTab> tabs;
  bool looking = false;  // a task looks for their windows
  // The windows listings named to the phone while late tabs were kept.
  std::set<std::string> named;

  // Under `mu`: a tab that showed long ago, or that the phone was shown
  // in a listing, is a tab like any other.
  void forget_old_locked() {
    const auto now = tiv_now();
    std::erase_if(tabs, [&](const LateTab& t) {
      return t.window && (now - t.shown >= kLateTabHandover || named.contains(t.window->id));
    });
    if (tabs.empty()) named.clear();
  }
  bool any_coming_locked() const {
    return std::any_of(tabs.begin(), tabs.end(), [](const LateTab& t) { return !t.window; });
  }
};

LateTabs& late_tabs() {
  static auto* tabs = new LateTabs();  // lives as long as the process
  return *tabs;
}

// Looks for the windows of the late tabs, a pause between looks, until
// tmux has answered for every one of them.
boost::asio::awaitable<void> look_for_late_tabs() {
  auto& late = late_tabs();
  try {
    for (;;) {
      co_await pause_for(kLateTabLookPause);
      if (tivra_base::child_groups_stopping() || supervision::uninstalled()) break;
      {
        auto lock = co_await session_guard().lock();
        co_await settle_late_tabs(session());
      }
      std::lock_guard guard(late.mu);
      if (!late.any_coming_locked()) {
        late.looking = false;
        co_return;
      }
    }
  } catch (const std::exception& e) {
    tivra_base::logf("[tivra-relay] tmux.newWindow: the look for late tabs ended by an exception: {}", e.what());
  }
  std::lock_guard guard(late.mu);
  late.looking = false;
}

}  // namespace

std::vector<std::string> new_tab_start_commands(const std::string& target, bool raw) {
  std::vector<std::string> list;
  if (raw) {
    append_command(list, tab_kind_command(target, true));
    append_command(list, launch_line_commands(target, ride1_config_export_prefix() + raw_claude_launch_cmd()));
  } else {
    append_command(list, launch_line_commands(target, restore_claude_launch_cmd("", std::nullopt, false)));
    append_command(list, tab_kind_command(target, false));
  }
  return list;
}

void note_late_tab(TabAttempt attempt, bool raw) {
  auto& late = late_tabs();
  {
    std::lock_guard guard(late.mu);
    late.forget_old_locked();
    late.tabs.push_back(LateTab{std::move(attempt), raw, std::nullopt, {}});
    if (late.tabs.size() > kLateTabsKept) late.tabs.erase(late.tabs.begin());
    if (late.looking) return;
    late.looking = true;
  }
  // Without the relay runtime (a test's own loop) only a later request
  // looks.
  auto* runtime = tivra_desktop::relay_runtime();
  if (!runtime) {
    std::lock_guard guard(late.mu);
    late.looking = false;
    return;
  }
  boost::asio::co_spawn(runtime->io(), look_for_late_tabs(), boost::asio::detached);
}

void note_windows_named_to_phone(const std::set<std::string>& window_ids) {
  auto& late = late_tabs();
  std::lock_guard guard(late.mu);
  if (late.tabs.empty()) return;
  late.named.insert(window_ids.begin(), window_ids.end());
  late.forget_old_locked();
}

boost::asio::awaitable<bool> settle_late_tabs(std::string session_name) {
  auto& late = late_tabs();
  std::vector<LateTab> coming;
  {
    std::lock_guard guard(late.mu);
    late.forget_old_locked();
    for (const auto& t : late.tabs)
      if (!t.window) coming.push_back(t);
  }
  if (coming.empty()) co_return true;
  const std::string s = session_name;
  auto states = co_await persist::list_window_states(std::move(session_name), true);
  if (!states) co_return false;
  for (const auto& tab : coming) {
    std::optional<persist::WindowState> found;
    for (const auto& [index, window] : *states)
      if (window_made_by(window, tab.attempt)) {
        found = window;
        break;
      }
    std::optional<NewWindow> shown;
    if (!found) {
      tivra_base::logf("[tivra-relay] tmux.newWindow: tmux answers again and made no window for the tab it did not "
                       "answer for");
    } else if (co_await finish_window_made_late(*found, new_tab_start_commands(found->id, tab.raw))) {
      if (!tab.raw) mark_tiv_window_seeded(found->id, false);
      shown = NewWindow{found->index, found->id};
      tivra_base::logf("[tivra-relay] tmux.newWindow: the tab tmux did not answer for in time is window {}",
                       window_target(s, found->index));
      persist::snapshot_after_mutation();
    } else {
      tivra_base::logf("[tivra-relay] tmux.newWindow: the window tmux made late for a tab ({}) was used before its "
                       "agent started — left as it is",
                       window_target(s, found->index));
    }
    std::lock_guard guard(late.mu);
    auto it = std::find_if(late.tabs.begin(), late.tabs.end(),
                           [&](const LateTab& t) { return t.attempt.mark == tab.attempt.mark; });
    if (it == late.tabs.end()) continue;
    if (!shown) {
      late.tabs.erase(it);
      continue;
    }
    it->window = std::move(shown);
    it->shown = tiv_now();
  }
  co_return true;
}

boost::asio::awaitable<std::optional<EarlierTab>> earlier_late_tab(bool raw) {
  auto& late = late_tabs();
  {
    std::lock_guard guard(late.mu);
    late.forget_old_locked();
    if (late.tabs.empty()) co_return std::nullopt;
  }
  auto lock = co_await session_guard().lock();
  const std::string s = session();
  co_await settle_late_tabs(s);
  std::optional<NewWindow> made;
  bool coming = false;
  {
    std::lock_guard guard(late.mu);
    late.forget_old_locked();
    auto it = std::find_if(late.tabs.begin(), late.tabs.end(),
                           [&](const LateTab& t) { return t.raw == raw && t.window; });
    if (it != late.tabs.end()) {
      made = it->window;
      late.tabs.erase(it);
    } else {
      coming = std::any_of(late.tabs.begin(), late.tabs.end(),
                           [&](const LateTab& t) { return t.raw == raw && !t.window; });
    }
  }
  if (coming) co_return EarlierTab{true, std::nullopt};
  if (!made) co_return std::nullopt;
  // Where it is now: a concurrent insert may have moved it. display-message
  // answers for the current window when the id is gone: only a line naming
  // this window's id counts.
  std::vector<std::string> where{"display-message", "-p", "-t", made->id, "-F", kNewWindowFormat};
  auto found = co_await run_tmux(std::move(where));
  if (found) {
    auto seen = found->success() ? parse_new_window(found->out) : std::nullopt;
    // Closed since: the request makes a tab of its own.
    if (!seen || seen->id != made->id) co_return std::nullopt;
    made = seen;
  }
  tivra_base::logf("[tivra-relay] tmux.newWindow: answered with the tab an earlier request made late ({})",
                   window_target(s, made->index));
  co_return EarlierTab{false, made};
}

}  // namespace rpc_engine::terminal
