#include "rpc_engine/persist/restore.hpp"

#include <fmt/format.h>

#include "app_state/off_runtime.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/persist/window_resume.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::persist {
namespace {

using terminal::run_tmux;
using WindowResult = std::expected<void, std::string>;

std::string new_session_folder() {
  auto home = tivra_base::env_get("HOME");
  if (home && !tivra_base::utf8::trim(*home).empty()) return *home;
  disk_log("WARN", "HOME is unset/empty during restore — falling back to \"/\" as new-session cwd");
  return "/";
}

struct Placed {
  std::string target;  // what follow-up commands name: the window id when known
  std::string shown;   // "session:index" for lines
};

// A fresh session whose first window is moved to the saved index. Nothing
// (and no error) when the session turned out to exist already.
boost::asio::awaitable<std::expected<std::optional<Placed>, std::string>> place_in_new_session(
    const std::string& s, const PersistedWindow& w, const std::string& folder) {
  using Out = std::expected<std::optional<Placed>, std::string>;
  const std::string wanted = terminal::window_target(s, w.index);
  // Where the window is moved to: tmux reads "=S:=N" there as the index
  // only. An existing window is named by its id.
  const std::string slot = terminal::window_slot_target(s, w.index);
  std::vector<std::string> make{"new-session", "-d", "-P", "-F", terminal::kNewWindowFormat, "-s", s, "-c", folder,
                                "-x",          "200", "-y", "50"};
  auto made = co_await run_tmux(std::move(make));
  if (!made) co_return Out(std::unexpected(made.error().text));
  if (!made->success()) {
    // Someone created the session since the restore looked: restore this
    // window into it like any other.
    if (terminal::is_duplicate_session_error(made->stderr_text())) co_return Out(std::nullopt);
    co_return Out(std::unexpected("new-session failed: " + made->stderr_trimmed()));
  }
  std::vector<std::string> opt1{"set-option", "-g", "automatic-rename", "off"};
  co_await run_tmux(std::move(opt1));
  std::vector<std::string> opt2{"set-option", "-g", "allow-rename", "off"};
  co_await run_tmux(std::move(opt2));

  auto first = terminal::parse_new_window(made->out);
  if (!first) {
    // new-session's answer did not parse: its one window, with its id, from
    // the session's listing.
    std::string listing_session = s;
    first = co_await terminal::first_session_window(std::move(listing_session));
    if (!first) {
      disk_log("WARN", fmt::format("could not discover first window index of new session '{}' — assuming {}", s, w.index));
      // Its only window is the session's current one, which "=S:" names
      // exactly; "=S:=N" would fall back to a window called N.
      co_return Out(Placed{terminal::session_window_target(s), wanted});
    }
  }
  if (first->index == w.index) co_return Out(Placed{first->id, wanted});
  const std::string from = terminal::window_target(s, first->index);
  std::vector<std::string> move{"move-window", "-s", first->id, "-t", slot};
  auto moved = co_await run_tmux(std::move(move));
  if (!moved) co_return Out(std::unexpected(moved.error().text));
  if (!moved->success()) {
    disk_log("WARN", fmt::format("move-window {}->{} failed: {} — using actual index {}", from, wanted,
                                 moved->stderr_trimmed(), first->index));
    co_return Out(Placed{first->id, from});
  }
  co_return Out(Placed{first->id, wanted});
}

boost::asio::awaitable<std::expected<Placed, std::string>> place_in_session(const std::string& s,
                                                                             const PersistedWindow& w) {
  using Out = std::expected<Placed, std::string>;
  const std::string wanted = terminal::window_target(s, w.index);
  const std::string slot = terminal::window_slot_target(s, w.index);
  std::vector<std::string> make{"new-window", "-d", "-P", "-F", "#{window_id}", "-t", slot};
  auto made = co_await run_tmux(std::move(make));
  if (!made) co_return Out(std::unexpected(made.error().text));
  if (!made->success())
    co_return Out(std::unexpected(fmt::format("new-window at {} failed (conv-server race?): {}", wanted,
                                              made->stderr_trimmed())));
  auto id = terminal::window_id_from_output(made->out);
  if (!id) {
    std::string listing_session = s;
    id = co_await terminal::resolve_window_id(std::move(listing_session), w.index);
  }
  if (!id) co_return Out(std::unexpected(fmt::format("new-window at {} gave no window id", wanted)));
  co_return Out(Placed{*id, wanted});
}

}  // namespace

boost::asio::awaitable<std::set<std::int64_t>> existing_window_indices(std::string session_name) {
  std::set<std::int64_t> out;
  std::vector<std::string> args{"list-windows", "-t", terminal::session_target(session_name), "-F", "#{window_index}"};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return out;
  const std::string text = ran->stdout_text();
  for (auto line : terminal::split_lines(text))
    if (auto v = terminal::parse_i64(tivra_base::utf8::trim(line))) out.insert(*v);
  co_return out;
}

boost::asio::awaitable<bool> index_present(std::string session_name, std::int64_t index) {
  // From the session's listing: a target "S:N" (or "=S:=N") that names no
  // index is looked up as a window name and would count another window.
  auto present = co_await existing_window_indices(std::move(session_name));
  co_return present.contains(index);
}

boost::asio::awaitable<std::expected<void, std::string>> restore_one_window(std::string s, PersistedWindow w,
                                                                            bool need_new_session) {
  const std::string folder = new_session_folder();
  std::optional<Placed> placed;
  if (need_new_session) {
    auto fresh = co_await place_in_new_session(s, w, folder);
    if (!fresh) co_return WindowResult(std::unexpected(fresh.error()));
    placed = *fresh;
  }
  if (!placed) {
    auto added = co_await place_in_session(s, w);
    if (!added) co_return WindowResult(std::unexpected(added.error()));
    placed = *added;
  }
  const std::string target = placed->target;
  // Claimed before it is tagged: from the tag on, a reconciler tick would
  // take a tiv window outside its grace period with a bare shell for a dead
  // agent and type a second launch line into it.
  const bool claimed = !w.raw && target.starts_with("@");
  if (claimed) terminal::mark_tiv_window_seeded(target, false);

  if (!tivra_base::utf8::trim(w.name).empty()) {
    std::vector<std::string> rename{"rename-window", "-t", target, w.name};
    co_await run_tmux(std::move(rename));
  }
  std::vector<std::string> mark{"set-option", "-w", "-t", target, w.raw ? "@raw" : "@tivra_tiv_tab", "1"};
  auto marked = co_await run_tmux(std::move(mark));
  if (!marked || !marked->success()) {
    const std::string reason = marked ? marked->stderr_trimmed() : marked.error().text;
    if (w.raw)
      disk_log("WARN", fmt::format("failed to set @raw badge on restored window {} (\"{}\"): {} — the Raw-tab path may "
                                   "not engage for this tab",
                                   w.index, w.name, reason));
    else
      disk_log("WARN", fmt::format("failed to set @tivra_tiv_tab on restored tiv window {} (\"{}\"): {} — gate falls "
                                   "back to the TIVRA_TIV_TAB=1 env marker on the launch line",
                                   w.index, w.name, reason));
  }

  std::optional<std::string> resume;
  if (!w.raw && w.claude_session_id) {
    auto check = [cwd = w.cwd, id = *w.claude_session_id] { return resume_id_still_resolves(cwd, id); };
    auto unknown = [](const std::string&) { return false; };
    if (co_await app_state::run_off_runtime<bool>(std::move(check), unknown)) resume = w.claude_session_id;
  }
  std::optional<std::string_view> resume_view;
  if (resume) {
    resume_view = *resume;
    // The conversation this window goes on with is its own until the
    // window shows another (the hook's map names what the agent runs): the
    // snapshot taken before anything is typed here saves it, never a
    // neighbour's of the same folder. Kept on the window, it ends with it
    // and with its server.
    std::vector<std::string> own{"set-option", "-w", "-t", target, kResumedSessionOption, *resume};
    co_await run_tmux(std::move(own));
  }
  std::string launch_target = target;
  std::string line = terminal::restore_claude_launch_cmd(w.cwd, resume_view, w.raw);
  auto sent = co_await terminal::type_launch_line(std::move(launch_target), std::move(line));
  if (!sent || !sent->success()) {
    std::vector<std::string> kill{"kill-window", "-t", target};
    co_await run_tmux(std::move(kill));
    co_return WindowResult(std::unexpected(fmt::format(
        "send-keys (claude launch) into {} failed — killed the empty window so no dead tab is shown", placed->shown)));
  }
  if (!w.raw && !claimed)
    if (auto id = co_await terminal::resolve_window_id(s, w.index)) terminal::mark_tiv_window_seeded(*id, false);
  co_return WindowResult{};
}

boost::asio::awaitable<RestoreCounts> restore_tabs(PersistedTabs tabs, std::string file_text) {
  // Held to the end, as the reconciler holds it to add or relaunch and the
  // phone's first request to create the session: none of them starts an
  // agent in the session while the restore is making its windows, and each
  // looks again once it has the lock. A snapshot lists the windows under
  // it too, so it never saves the session half restored.
  auto lock = co_await terminal::session_guard().lock();
  co_return co_await restore_tabs_holding_guard(std::move(tabs), std::move(file_text));
}

boost::asio::awaitable<RestoreCounts> restore_tabs_holding_guard(PersistedTabs tabs, std::string file_text) {
  RestoreCounts counts;
  counts.persisted = static_cast<unsigned>(tabs.windows.size());
  const std::string s = terminal::session();
  std::string listing_session = s;
  auto present = co_await existing_window_indices(std::move(listing_session));
  bool need_new_session = false;
  if (present.empty()) {
    std::string probe = s;
    auto live = co_await session_live(std::move(probe));
    need_new_session = !(live && *live);
  }
  for (auto& w : tabs.windows) {
    if (present.contains(w.index)) {
      ++counts.already_present;
      continue;
    }
    std::string check_session = s;
    if (co_await index_present(std::move(check_session), w.index)) {
      present.insert(w.index);
      ++counts.already_present;
      continue;
    }
    std::string window_session = s;
    PersistedWindow window = w;
    auto done = co_await restore_one_window(std::move(window_session), std::move(window), need_new_session);
    if (done) {
      ++counts.restored;
      present.insert(w.index);
      need_new_session = false;
    } else {
      ++counts.failed;
      disk_log("WARN", fmt::format("restore of window {} (\"{}\") failed (skipping): {}", w.index, w.name, done.error()));
      // Once a session exists (a window may have failed after creating
      // it), the next window goes into it rather than failing on a
      // duplicate session.
      if (need_new_session) {
        std::string probe = s;
        auto live = co_await session_live(std::move(probe));
        if (live && *live) need_new_session = false;
      }
    }
  }
  disk_log("INFO", fmt::format("restore complete: {} restored, {} already-present, {} failed (of {} persisted) from {}",
                               counts.restored, counts.already_present, counts.failed, counts.persisted, file_text));
  if (counts.failed > 0) keep_previous_tabs_on_next_write();
  co_return counts;
}

boost::asio::awaitable<std::optional<RestoreCounts>> restore() {
  auto lock = co_await terminal::session_guard().lock();
  co_return co_await restore_holding_guard();
}

boost::asio::awaitable<std::optional<RestoreCounts>> restore_holding_guard() {
  auto file = tabs_file();
  if (!file) co_return std::nullopt;
  auto read = [path = *file] { return read_tabs(path); };
  auto unread = [](const std::string&) { return std::optional<PersistedTabs>(); };
  auto tabs = co_await app_state::run_off_runtime<std::optional<PersistedTabs>>(std::move(read), unread);
  if (!tabs || tabs->windows.empty()) co_return std::nullopt;
  std::string shown = file->string();
  co_return co_await restore_tabs_holding_guard(std::move(*tabs), std::move(shown));
}

}  // namespace rpc_engine::persist
