#include "rpc_engine/persist/snapshot.hpp"

#include <algorithm>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "app_state/off_runtime.hpp"
#include "lib/relay_runtime.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/persist/unmade_tabs.hpp"
#include "rpc_engine/persist/window_resume.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/marked_fields.hpp"
#include "rpc_engine/terminal/tab_mark.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_vocab/time.hpp"

namespace rpc_engine::persist {
namespace {

// "#{@tivra_resume}", "#{@tivra_agent_pane}", "#{@tivra_agent_ran}", "#{@tivra_tab_mark}"
const std::string kResumedOptionFormat = std::string("#{") + kResumedSessionOption + "}";
const std::string kAgentPaneOptionFormat = std::string("#{") + terminal::kAgentPaneOption + "}";
const std::string kAgentRanOptionFormat = std::string("#{") + terminal::kAgentRanOption + "}";
const std::string kTabMarkOptionFormat = std::string("#{") + terminal::kTabMarkOption + "}";

using WriteResult = std::expected<void, TabsIoError>;

WriteResult enumeration_error(const std::string& s, const std::filesystem::path& file) {
  disk_log("ERROR", fmt::format("snapshot SKIPPED: tmux enumeration of session '{}' errored — refusing to overwrite {} "
                                "(would risk wiping good tabs)",
                                s, file.string()));
  return std::unexpected(TabsIoError{kEnumerationErrorText});
}

// Resume ids and the write: file work, kept off the runtime's threads.
WriteResult finish_snapshot(std::string s, std::filesystem::path file, std::vector<PersistedWindow> windows,
                            const WindowKeysByIndex& keys, const ResumedByIndex& resumed, WindowStatesByIndex states) {
  // A saved tab this process could not make is saved again as it was, and
  // its conversation is no listed window's; one whose window was made but
  // left before its launch is saved in that window's place. Only then may a
  // window without our marks be a tab's, told by its shell.
  if (has_unmade_tabs(file)) terminal::read_shell_facts(states);
  auto unmade = place_unmade_tabs(file, states);
  // A tab whose agent never ran stays as the file saved it. Only a window
  // that may be one (a bare shell whose agent was never seen running) costs
  // a read of the file.
  std::map<std::int64_t, PersistedWindow> kept;
  const bool maybe_waiting = std::any_of(states.begin(), states.end(), [](const auto& entry) {
    return !entry.second.agent_ran && terminal::pane_command_is_bare_shell(entry.second.command);
  });
  if (maybe_waiting)
    if (auto before = read_tabs(file)) kept = tabs_waiting_for_their_agent(windows, states, *before);
  std::vector<ResumeSeat> seats;
  std::vector<std::size_t> seat_window;
  std::set<std::filesystem::path> taken;
  std::vector<PersistedWindow> not_listed;
  for (const auto& placed : unmade) {
    PersistedWindow tab = placed.unmade.tab;
    if (!windows.empty()) tab.saved_ts = windows.front().saved_ts;
    if (tab.claude_session_id)
      if (auto p = transcript_of_id(tab.cwd, *tab.claude_session_id)) taken.insert(*p);
    if (placed.window) kept.insert_or_assign(tab.index, std::move(tab));
    else not_listed.push_back(std::move(tab));
  }
  // A window that bears no mark of ours is the user's: it is no tab to
  // bring back, and takes no conversation (that of a tab the user closed
  // would be resumed in it).
  std::erase_if(windows, [&](const PersistedWindow& w) {
    if (kept.contains(w.index)) return false;
    const auto state = states.find(w.index);
    return state == states.end() || !bears_a_mark_of_ours(state->second);
  });
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    if (auto k = kept.find(w.index); k != kept.end()) {
      // Its conversation is no other tab's.
      if (k->second.claude_session_id)
        if (auto p = transcript_of_id(k->second.cwd, *k->second.claude_session_id)) taken.insert(*p);
      windows[i] = k->second;
      continue;
    }
    auto key = keys.find(w.index);
    auto started = resumed.find(w.index);
    seats.push_back({w.cwd, key == keys.end() ? std::nullopt : std::optional(key->second),
                     started == resumed.end() ? std::string() : started->second});
    seat_window.push_back(i);
  }
  auto ids = resume_ids_for(seats, taken);
  for (std::size_t j = 0; j < seats.size(); ++j) windows[seat_window[j]].claude_session_id = std::move(ids[j]);
  if (!not_listed.empty()) {
    windows.insert(windows.end(), std::make_move_iterator(not_listed.begin()),
                   std::make_move_iterator(not_listed.end()));
    std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  }
  return write_tabs(file, PersistedTabs{std::move(s), std::move(windows)});
}

// The listing is taken under the session guard: a session being made
// again from the tabs file (the restore holds the guard from its first
// window to its last) is never saved half made over the file it comes from.
boost::asio::awaitable<std::expected<terminal::CommandOutput, RpcError>> list_for_snapshot(
    std::string session_name, std::string mark) {
  auto guard = co_await terminal::session_guard().lock();
  std::vector<std::string> args{"list-windows", "-t", terminal::session_target(session_name), "-F",
                                snapshot_format(mark)};
  co_return co_await terminal::run_tmux(std::move(args));
}

// Marks the windows whose agent this listing shows running for the first
// time (kAgentRanOption), and `states` with them: from then on a bare
// shell there is the user's, no launch that never got its agent. One tmux
// run; a mark that fails is made by the next snapshot that sees the agent.
boost::asio::awaitable<void> mark_agents_seen_running(WindowStatesByIndex& states) {
  std::vector<std::string> marks;
  for (auto& [index, state] : states) {
    if (state.agent_ran || !agent_seen_running(state) || !state.id.starts_with('@')) continue;
    terminal::append_command(marks, {"set-option", "-w", "-t", state.id, terminal::kAgentRanOption, "1"});
    state.agent_ran = true;
  }
  if (!marks.empty()) co_await terminal::run_tmux(std::move(marks));
}

}  // namespace

terminal::AsyncMutex& write_lock() {
  static auto* lock = new terminal::AsyncMutex();
  return *lock;
}

boost::asio::awaitable<std::expected<bool, std::string>> session_live(std::string session_name) {
  std::vector<std::string> args{"has-session", "-t", terminal::session_target(session_name)};
  auto ran = co_await terminal::run_tmux(std::move(args));
  if (!ran) co_return std::unexpected(ran.error().text);
  co_return ran->success();
}

std::string snapshot_mark() { return terminal::fresh_field_mark(); }

std::string snapshot_format(std::string_view mark) {
  return terminal::marked_format(
      {std::string_view("#{window_index}"), std::string_view("#{window_name}"), std::string_view("#{pane_pid}"),
       std::string_view("#{@raw}"), std::string_view("#{window_id}"), tivra_base::tmux_server::kTagFormat,
       std::string_view(kResumedOptionFormat), std::string_view("#{@tivra_tiv_tab}"),
       std::string_view(kAgentPaneOptionFormat), std::string_view("#{window_panes}"), std::string_view("#{pane_id}"),
       std::string_view("#{pane_current_command}"), std::string_view("#{history_size}"),
       std::string_view("#{cursor_y}"), std::string_view(kAgentRanOptionFormat),
       std::string_view(kTabMarkOptionFormat), std::string_view("#{pane_current_path}")},
      mark);
}

std::optional<std::vector<PersistedWindow>> parse_snapshot_listing(std::string_view listing, std::string_view mark,
                                                                   const std::string& saved_ts,
                                                                   WindowKeysByIndex* keys, ResumedByIndex* resumed,
                                                                   WindowStatesByIndex* states) {
  namespace u8 = tivra_base::utf8;
  std::vector<PersistedWindow> out;
  const std::string text = u8::lossy_decode(listing);
  const auto records = terminal::marked_records(text, mark, kSnapshotFields);
  if (!records) return std::nullopt;
  for (const auto& fields : *records) {
    auto index = terminal::parse_i64(u8::trim(fields[0]));
    if (!index) continue;
    PersistedWindow w;
    w.index = *index;
    w.name = std::string(fields[1]);
    w.raw = u8::trim(fields[3]) == "1";
    // Such a folder would be typed into a shell on restore.
    if (!terminal::holds_control_character(fields[16])) w.cwd = std::string(fields[16]);
    if (resumed)
      if (auto id = u8::trim(fields[6]); !id.empty()) resumed->insert_or_assign(*index, std::string(id));
    if (keys) {
      tab_title::WindowKey key{std::string(u8::trim(fields[4])), tivra_base::tmux_server::tag_of(fields[5])};
      if (key.id.starts_with("@") && key.usable()) keys->insert_or_assign(*index, std::move(key));
    }
    if (states) {
      // A number tmux did not give reads as one that makes the window look
      // used: a window is never taken for an unused one on a doubt.
      auto number = [](std::string_view f, std::int64_t doubt) {
        return terminal::parse_i64(u8::trim(f)).value_or(doubt);
      };
      WindowState st;
      st.index = *index;
      st.id = std::string(u8::trim(fields[4]));
      st.name = w.name;
      st.tiv = u8::trim(fields[7]) == "1";
      st.raw = w.raw;
      st.agent_pane = std::string(u8::trim(fields[8]));
      st.resumed = std::string(u8::trim(fields[6]));
      st.panes = number(fields[9], 0);
      st.pane_id = std::string(u8::trim(fields[10]));
      st.pane_pid = number(fields[2], 0);
      st.command = std::string(u8::trim(fields[11]));
      st.history = number(fields[12], -1);
      st.cursor_y = number(fields[13], -1);
      st.agent_ran = u8::trim(fields[14]) == "1";
      st.tab_mark = std::string(u8::trim(fields[15]));
      states->insert_or_assign(*index, std::move(st));
    }
    w.saved_ts = saved_ts;
    out.push_back(std::move(w));
  }
  return out;
}

boost::asio::awaitable<std::optional<WindowStatesByIndex>> list_window_states(std::string session_name, bool shells) {
  const std::string mark = snapshot_mark();
  std::vector<std::string> args{"list-windows", "-t", terminal::session_target(session_name), "-F",
                                snapshot_format(mark)};
  auto ran = co_await terminal::run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return std::nullopt;
  WindowStatesByIndex states;
  if (!parse_snapshot_listing(ran->out, mark, "", nullptr, nullptr, &states)) co_return std::nullopt;
  if (!shells) co_return states;
  // What cannot be read is told of no shell: such a window is no attempt's.
  auto read = [states]() mutable {
    terminal::read_shell_facts(states);
    return std::optional<WindowStatesByIndex>(std::move(states));
  };
  auto unread = [states](const std::string&) { return std::optional<WindowStatesByIndex>(states); };
  co_return co_await app_state::run_off_runtime<std::optional<WindowStatesByIndex>>(std::move(read), unread);
}

std::map<std::int64_t, PersistedWindow> tabs_waiting_for_their_agent(const std::vector<PersistedWindow>& windows,
                                                                     const WindowStatesByIndex& states,
                                                                     const PersistedTabs& before) {
  std::map<std::int64_t, PersistedWindow> out;
  for (const auto& w : windows) {
    auto state = states.find(w.index);
    if (state == states.end()) continue;
    for (const auto& saved : before.windows) {
      if (saved.index != w.index) continue;
      if (agent_never_ran(tab_start(state->second, saved))) {
        PersistedWindow kept = saved;
        kept.saved_ts = w.saved_ts;
        // An earlier version's file may name a conversation of another
        // tab's: the window keeps only the one it was to resume itself.
        if (before.from_earlier_version) {
          kept.claude_session_id.reset();
          if (!state->second.resumed.empty()) kept.claude_session_id = state->second.resumed;
        }
        out.insert_or_assign(w.index, std::move(kept));
      }
      break;
    }
  }
  return out;
}

boost::asio::awaitable<std::expected<void, TabsIoError>> snapshot() {
  const std::string s = terminal::session();
  const auto file = tabs_file();
  // After uninstall there is no server of ours to save.
  if (!file || supervision::uninstalled()) co_return WriteResult{};
  auto lock = co_await write_lock().lock();

  const std::string mark = snapshot_mark();
  std::string listing_session = s;
  auto ran = co_await list_for_snapshot(std::move(listing_session), mark);
  if (!ran) co_return enumeration_error(s, *file);
  std::vector<PersistedWindow> windows;
  WindowKeysByIndex keys;
  ResumedByIndex resumed;
  WindowStatesByIndex states;
  if (ran->success()) {
    auto parsed = parse_snapshot_listing(ran->out, mark, tivra_vocab::now_iso(), &keys, &resumed, &states);
    if (!parsed) co_return enumeration_error(s, *file);
    windows = std::move(*parsed);
    co_await mark_agents_seen_running(states);
  }
  if (windows.empty()) {
    // Either the listing failed or it gave nothing usable. A session that
    // is gone leaves the file as it is (nothing to save yet); a live one
    // always has a window, so an empty listing of it is a failed listing
    // (a race with a window change), never an empty set of tabs.
    std::string probe = s;
    auto live = co_await session_live(std::move(probe));
    if (!live || *live) co_return enumeration_error(s, *file);
    co_return WriteResult{};
  }
  auto work = [s, file = *file, windows = std::move(windows), keys = std::move(keys), resumed = std::move(resumed),
               states = std::move(states)]() mutable {
    return finish_snapshot(std::move(s), std::move(file), std::move(windows), keys, resumed, std::move(states));
  };
  auto failed = [](std::string why) -> WriteResult { return std::unexpected(TabsIoError{std::move(why)}); };
  co_return co_await app_state::run_off_runtime<WriteResult>(std::move(work), failed);
}

namespace {

boost::asio::awaitable<void> snapshot_in_background() {
  auto done = co_await snapshot();
  if (!done) disk_log("WARN", "snapshot after mutation failed (non-fatal): " + done.error().message());
}

}  // namespace

void snapshot_after_mutation() {
  auto* runtime = tivra_desktop::relay_runtime();
  if (!runtime) return;
  boost::asio::co_spawn(runtime->io(), snapshot_in_background(), boost::asio::detached);
}

}  // namespace rpc_engine::persist
