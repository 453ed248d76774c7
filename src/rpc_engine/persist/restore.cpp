#include "rpc_engine/persist/restore.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "app_state/off_runtime.hpp"
#include "platform/process_children.hpp"
#include "platform/process_start.hpp"
#include "rpc_engine/persist/disk_log.hpp"
#include "rpc_engine/persist/snapshot.hpp"
#include "rpc_engine/persist/tab_start.hpp"
#include "rpc_engine/persist/transcripts.hpp"
#include "rpc_engine/persist/unmade_tabs.hpp"
#include "rpc_engine/persist/window_resume.hpp"
#include "rpc_engine/terminal/agent_start.hpp"
#include "rpc_engine/terminal/async_mutex.hpp"
#include "rpc_engine/terminal/tab_mark.hpp"
#include "rpc_engine/terminal/launch_lines.hpp"
#include "rpc_engine/terminal/text_lines.hpp"
#include "rpc_engine/terminal/tiv_guards.hpp"
#include "rpc_engine/terminal/tiv_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "rpc_engine/terminal/window_start.hpp"
#include "tivra_base/child_groups.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::persist {
namespace {

namespace fs = std::filesystem;
namespace u8 = tivra_base::utf8;
using terminal::run_tmux;
using terminal::StartedWindow;
using WindowResult = std::expected<void, WindowFailure>;

// The global user option that holds the user's base-index while a new
// session's first window is made at a saved index.
constexpr const char* kUserBaseIndexOption = "@tivra_user_base_index";

WindowResult failed_window(std::string text, bool stopped = false) {
  return std::unexpected(WindowFailure{std::move(text), stopped});
}

// A tmux call that could not be made, or whose answer did not come in time:
// then `attempt` may have made its window all the same.
WindowFailure call_failure(const RpcError& e, const terminal::TabAttempt& attempt) {
  WindowFailure failure{e.text, terminal::refused_for_stop(e)};
  if (e.text == terminal::kTmuxTimeout) failure.unanswered = attempt;
  return failure;
}

std::string new_session_folder() {
  auto home = tivra_base::env_get("HOME");
  if (home && !u8::trim(*home).empty()) return *home;
  disk_log("WARN", "HOME is unset/empty during restore — falling back to \"/\" as new-session cwd");
  return "/";
}

// What a tab's agent is started with: the line, and the conversation it
// resumes (none for a raw tab or a fresh one).
struct TabLaunch {
  std::string line;
  std::optional<std::string> resume;
};

TabLaunch tab_launch(const std::string& cwd, std::optional<std::string> resume, bool raw) {
  std::optional<std::string_view> view;
  if (resume) view = *resume;
  return {terminal::restore_claude_launch_cmd(cwd, view, raw), std::move(resume)};
}

// Blocking: the saved conversation when its transcript is still there.
TabLaunch saved_tab_launch(const PersistedWindow& w) {
  if (!w.raw && w.claude_session_id && resume_id_still_resolves(w.cwd, *w.claude_session_id))
    return tab_launch(w.cwd, w.claude_session_id, false);
  return tab_launch(w.cwd, std::nullopt, w.raw);
}

// Blocking: the folder a conversation's transcript records, when the agent
// started there would find it to resume.
std::optional<std::string> folder_of_conversation(const std::string& id) {
  auto checked = terminal::checked_resume_id(id);
  auto projects = transcripts_projects_dir();
  if (!checked || !projects) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(*projects, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    const fs::path transcript = it->path() / (*checked + ".jsonl");
    if (!fs::is_regular_file(transcript, file_ec)) continue;
    auto cwd = transcript_head(transcript).cwd;
    if (cwd && fs::is_directory(*cwd, file_ec) && resume_id_still_resolves(*cwd, *checked)) return cwd;
  }
  return std::nullopt;
}

// Blocking: the line the restore would have typed into a tab left before
// its launch. A tabs file an earlier version saved from such a window may
// have lost the tab's folder and conversation, but the window still names
// the conversation it was to resume, and its transcript the folder.
TabLaunch unstarted_tab_launch(const PersistedWindow& saved, const std::string& resumed_on_window) {
  TabLaunch launch = saved_tab_launch(saved);
  if (saved.raw || launch.resume || resumed_on_window.empty()) return launch;
  if (resume_id_still_resolves(saved.cwd, resumed_on_window)) return tab_launch(saved.cwd, resumed_on_window, false);
  if (auto folder = folder_of_conversation(resumed_on_window)) return tab_launch(*folder, resumed_on_window, false);
  return launch;
}

// When the file checks cannot be made: the saved folder, resuming nothing.
struct FreshLaunch {
  std::string cwd;
  bool raw = false;
  TabLaunch operator()(const std::string&) const { return tab_launch(cwd, std::nullopt, raw); }
};

// The commands that start the tab's agent in `target` and mark the window
// (its kind, the conversation it resumes), appended to `args` as one tmux
// command list: after the command that makes the window, nothing of it can
// exist without its launch line, however this program ends. tmux stops a
// list at the first command that fails.
void append_launch(std::vector<std::string>& args, const std::string& target, bool raw, const TabLaunch& launch) {
  terminal::append_command(args, terminal::launch_line_commands(target, launch.line));
  terminal::append_command(args, terminal::tab_kind_command(target, raw));
  // The conversation this window goes on with is its own until the window
  // shows another (the hook's map names what the agent runs): the snapshot
  // taken before anything is typed here saves it, never a neighbour's of
  // the same folder. Kept on the window, it ends with it and its server.
  if (launch.resume)
    terminal::append_command(args, {"set-option", "-w", "-t", target, kResumedSessionOption, *launch.resume});
}

// Sets the user's base-index back from where the making of a session's
// first window holds it, and drops the held value. When nothing is held,
// tmux refuses the empty value and the list stops there: nothing changes.
boost::asio::awaitable<void> put_back_user_base_index() {
  const std::string held = std::string("#{") + kUserBaseIndexOption + "}";
  auto back = terminal::command_list(
      {{"set-option", "-gF", "base-index", held}, {"set-option", "-gu", kUserBaseIndexOption}});
  co_await run_tmux(std::move(back));
}

// The global base-index (the user's, from ~/.tmux.conf or 0), as a
// running server holds it; nothing when no server runs or it did not say.
// A "#{base-index}" format would read the option of the session the
// command lands in, which may hold a base-index of its own.
boost::asio::awaitable<std::optional<std::int64_t>> global_base_index() {
  std::vector<std::string> args{"show-options", "-gv", "base-index"};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return std::nullopt;
  co_return terminal::parse_i64(ran->stdout_trimmed());
}

// A fresh session with the tab in its first window, made at the saved
// index: tmux makes a new session's first window at the session's
// base-index (0, or what the user's ~/.tmux.conf sets), so the global one
// is the saved index for the making and set back to the user's in the same
// list. The tab is never moved in a call of its own, which a start that
// ended between the two would leave launched at another tab's index (or at
// an index no tab was saved at), so that the next start made it a second
// time or never made the tab whose index it held. A value held by a list
// that stopped before setting it back is kept, never replaced by the
// saved index that list set.
// Nothing (and no error) when the session turned out to exist already.
boost::asio::awaitable<std::expected<std::optional<StartedWindow>, WindowFailure>> make_in_new_session(
    const std::string& s, const PersistedWindow& w, const std::string& folder, const TabLaunch& launch) {
  using Out = std::expected<std::optional<StartedWindow>, WindowFailure>;
  // The new session's only window is its current one, which "=S:" names
  // exactly; "=S:=N" would fall back to a window called N.
  const std::string first = terminal::session_window_target(s);
  std::vector<std::string> make{"new-session", "-d", "-P", "-F", terminal::kNewWindowFormat, "-s", s, "-c", folder,
                                "-x",          "200", "-y", "50"};
  if (!u8::trim(w.name).empty()) make.insert(make.end(), {"-n", terminal::tmux_window_name(w.name)});
  const std::string held = std::string("#{") + kUserBaseIndexOption + "}";
  // Without a server the list starts one, which holds no session but those
  // the user's ~/.tmux.conf makes: there the format reads the global value.
  const auto global = co_await global_base_index();
  const std::string users = global ? std::to_string(*global) : std::string("#{base-index}");
  const std::string user_base_index = "#{?#{!=:" + held + ",}," + held + "," + users + "}";
  // tmux takes "-e" on new-session only from 3.2 on, and the program runs
  // with 3.1: the attempt is marked on the window alone.
  auto attempt = terminal::begin_tab_attempt(false);
  auto args = terminal::command_list({{"set-option", "-gF", kUserBaseIndexOption, user_base_index},
                                      {"set-option", "-g", "base-index", std::to_string(w.index)},
                                      std::move(make),
                                      terminal::tab_mark_command(first, attempt),
                                      terminal::keep_session_command(s),
                                      terminal::keep_server_command(),
                                      {"set-option", "-gF", "base-index", held},
                                      {"set-option", "-gu", kUserBaseIndexOption},
                                      {"set-option", "-g", "automatic-rename", "off"},
                                      {"set-option", "-g", "allow-rename", "off"}});
  append_launch(args, first, w.raw, launch);
  auto ran = co_await terminal::run_window_start(std::move(args));
  terminal::end_tab_attempt(attempt);
  if (!ran) co_return Out(std::unexpected(call_failure(ran.error(), attempt)));
  // Stopped before the user's base-index was set back (the session was
  // there already, or could not be made): set back now.
  if (!ran->all_ran && !ran->ended_by_stop) co_await put_back_user_base_index();
  if (ran->window) co_return Out(std::move(*ran));
  if (!ran->all_ran) {
    if (ran->ended_by_stop) co_return Out(std::unexpected(WindowFailure{"new-session: " + ran->error, true}));
    // Someone created the session since the restore looked: restore this
    // window into it like any other.
    if (terminal::is_duplicate_session_error(ran->error)) co_return Out(std::nullopt);
    co_return Out(std::unexpected(WindowFailure{"new-session failed: " + ran->error}));
  }
  // new-session's answer did not parse: its one window from the listing.
  std::string listing_session = s;
  ran->window = co_await terminal::first_session_window(std::move(listing_session));
  if (!ran->window)
    disk_log("WARN",
             fmt::format("could not discover first window index of new session '{}' — assuming {}", s, w.index));
  co_return Out(std::move(*ran));
}

boost::asio::awaitable<std::expected<StartedWindow, WindowFailure>> make_in_session(const std::string& s,
                                                                                   const PersistedWindow& w,
                                                                                   const TabLaunch& launch) {
  using Out = std::expected<StartedWindow, WindowFailure>;
  // A place to create at; the list's later commands name the window made
  // there, which "=S:=N" finds by its index.
  const std::string slot = terminal::window_slot_target(s, w.index);
  auto attempt = terminal::begin_tab_attempt(true);
  std::vector<std::string> args{"new-window", "-d", "-P", "-F", terminal::kNewWindowFormat, "-t", slot};
  if (!u8::trim(w.name).empty()) args.insert(args.end(), {"-n", terminal::tmux_window_name(w.name)});
  for (auto& a : terminal::tab_mark_environment(attempt)) args.push_back(std::move(a));
  terminal::append_command(args, terminal::tab_mark_command(slot, attempt));
  append_launch(args, slot, w.raw, launch);
  auto ran = co_await terminal::run_window_start(std::move(args));
  terminal::end_tab_attempt(attempt);
  if (!ran) co_return Out(std::unexpected(call_failure(ran.error(), attempt)));
  if (!ran->window && !ran->all_ran)
    co_return Out(std::unexpected(WindowFailure{fmt::format("new-window at {} failed (conv-server race?): {}",
                                                            terminal::window_target(s, w.index), ran->error),
                                                ran->ended_by_stop}));
  if (!ran->window) {
    std::string listing_session = s;
    if (auto id = co_await terminal::resolve_window_id(std::move(listing_session), w.index))
      ran->window = terminal::NewWindow{w.index, *id};
  }
  co_return Out(std::move(*ran));
}

// Checks what a list that did not run to its end left: a window without
// its launch is ended, so no dead tab is shown; a missing tag is logged. A list the program's stop cut short is left as it is:
// the next start finds the tab made or missing.
boost::asio::awaitable<WindowResult> settle_made(const std::string& s, const PersistedWindow& w,
                                                 const StartedWindow& made) {
  const std::string wanted = terminal::window_target(s, w.index);
  if (!made.all_ran && made.ended_by_stop) co_return failed_window("restoring " + wanted + ": " + made.error, true);
  if (!made.window) {
    // Made, but tmux told neither its index nor its id.
    if (made.all_ran) co_return WindowResult{};
    co_return failed_window(fmt::format("restoring {} failed: {}", wanted, made.error));
  }
  const auto& window = *made.window;
  // A tab is restored only once the session shows its window: tmux may
  // have ended the session as soon as the list that made it was done.
  std::string gone_session = s;
  if (auto gone = co_await terminal::made_window_gone(std::move(gone_session), window.id))
    co_return failed_window(fmt::format("restoring {}: {}", wanted, *gone));
  if (!made.all_ran) {
    std::string listing_session = s;
    auto now = co_await terminal::window_start_state(std::move(listing_session), window.id, w.raw);
    // Only a window the listing shows unlaunched is ended: a listing that
    // failed tells nothing, and the window may hold a started agent.
    if (!now) {
      disk_log("WARN", fmt::format("restoring {}: {} — could not list the window afterwards; it is kept", wanted,
                                   made.error));
      if (!w.raw) terminal::mark_tiv_window_seeded(window.id, false);
      co_return WindowResult{};
    }
    if (!now->launched) {
      std::vector<std::string> kill{"kill-window", "-t", window.id};
      co_await run_tmux(std::move(kill));
      co_return failed_window(fmt::format(
          "send-keys (claude launch) into {} failed — killed the empty window so no dead tab is shown",
          terminal::window_target(s, now->index)));
    }
    if (!now->marked) {
      if (w.raw)
        disk_log("WARN", fmt::format("failed to set @raw badge on restored window {} (\"{}\"): {} — the Raw-tab path "
                                     "may not engage for this tab",
                                     w.index, w.name, made.error));
      else
        disk_log("WARN", fmt::format("failed to set @tivra_tiv_tab on restored tiv window {} (\"{}\"): {} — gate "
                                     "falls back to the TIVRA_TIV_TAB=1 env marker on the launch line",
                                     w.index, w.name, made.error));
    }
  }
  // Its agent is starting: no reconciler tick takes the bare shell it
  // shows meanwhile for a dead agent.
  if (!w.raw) terminal::mark_tiv_window_seeded(window.id, false);
  co_return WindowResult{};
}

// A pane as tmux shows it now; nothing when tmux did not say.
boost::asio::awaitable<std::optional<PaneLook>> look_at_pane(std::string pane) {
  std::vector<std::string> args{"display-message", "-p", "-t", std::move(pane), "-F", kPaneLookFormat};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return std::nullopt;
  co_return parse_pane_look(ran->out);
}

// What the system says of a pane's shell: when it started, and whether it
// holds a job.
struct ShellFacts {
  std::optional<std::int64_t> started;
  std::optional<bool> children;
};

// How typing a saved tab's launch line into a window made for it and left
// before its launch went.
enum class LeftWindowLaunch {
  Launched,
  UsedSince,     // its shell shows more than its prompt (or holds a job): the user's
  NotSeen,       // tmux did not show the pane
  LaunchFailed,  // logged
};

// The window gets the line its making was to type, once: the same tmux
// command records the launch. Only a shell that shows nothing but its
// prompt, looked at right before the line is typed, is typed into: the
// line starts with "C-u", which would erase a line the user typed and has
// not sent, and a shell the user ran something in (and cleared since) is
// the user's. A window somebody has used since, or whose shell holds a
// job, is left as it is.
boost::asio::awaitable<LeftWindowLaunch> launch_left_window(const WindowState& window, const PersistedWindow& saved) {
  if (window.pane_id.empty() || !window.agent_pane.empty() || window.panes != 1 || window.history != 0 ||
      window.cursor_y != 0 || !terminal::pane_command_is_bare_shell(window.command))
    co_return LeftWindowLaunch::UsedSince;
  auto work = [saved, resumed = window.resumed] { return unstarted_tab_launch(saved, resumed); };
  FreshLaunch fallback{saved.cwd, saved.raw};
  const TabLaunch launch = co_await app_state::run_off_runtime<TabLaunch>(std::move(work), std::move(fallback));
  auto pane = co_await look_at_pane(window.pane_id);
  if (!pane) co_return LeftWindowLaunch::NotSeen;
  auto facts = [pid = pane->pid] {
    return ShellFacts{platform::process_start_time(pid), platform::process_has_children(pid)};
  };
  auto unknown = [](const std::string&) { return ShellFacts{}; };
  const auto shell = co_await app_state::run_off_runtime<ShellFacts>(std::move(facts), unknown);
  if (shell.children != std::optional<bool>(false) ||
      !shell_shows_only_its_prompt(*pane, window.pane_id, window.id, shell.started))
    co_return LeftWindowLaunch::UsedSince;
  if (!saved.raw) terminal::mark_tiv_window_seeded(window.id, false);
  std::vector<std::string> args;
  append_launch(args, window.pane_id, saved.raw, launch);
  auto ran = co_await run_tmux(std::move(args));
  if (terminal::ended_by_stop(ran)) co_return LeftWindowLaunch::NotSeen;
  if (!ran || !ran->success()) {
    disk_log("WARN", fmt::format("could not start the agent of restored window {} (\"{}\"): {}", saved.index,
                                 saved.name, ran ? ran->stderr_trimmed() : ran.error().text));
    co_return LeftWindowLaunch::LaunchFailed;
  }
  co_return LeftWindowLaunch::Launched;
}

// A saved tab's window that an earlier start made and left before its
// launch gets the line that start would have typed (launch_left_window).
boost::asio::awaitable<void> finish_unstarted_tab(const WindowState& window, const PersistedWindow& saved) {
  const TabStart start = tab_start(window, saved);
  if (!left_before_launch(start)) co_return;
  auto leave = [&] {
    disk_log("INFO", fmt::format("restored window {} (\"{}\") never started its agent and has been used since — left "
                                 "as it is",
                                 saved.index, saved.name));
  };
  if (start != TabStart::NeverUsed) {
    leave();
    co_return;
  }
  switch (co_await launch_left_window(window, saved)) {
    case LeftWindowLaunch::Launched:
      disk_log("INFO", fmt::format("restored window {} (\"{}\") was left before its agent started — started it now",
                                   saved.index, saved.name));
      break;
    case LeftWindowLaunch::NotSeen:
      // Quitting: the next start looks again.
      if (tivra_base::child_groups_stopping()) break;
      [[fallthrough]];
    case LeftWindowLaunch::UsedSince:
      leave();
      break;
    case LeftWindowLaunch::LaunchFailed:
      break;
  }
}

}  // namespace

boost::asio::awaitable<std::set<std::int64_t>> existing_window_indices(std::string session_name) {
  std::set<std::int64_t> out;
  std::vector<std::string> args{"list-windows", "-t", terminal::session_target(session_name), "-F", "#{window_index}"};
  auto ran = co_await run_tmux(std::move(args));
  if (!ran || !ran->success()) co_return out;
  const std::string text = ran->stdout_text();
  for (auto line : terminal::split_lines(text))
    if (auto v = terminal::parse_i64(u8::trim(line))) out.insert(*v);
  co_return out;
}

boost::asio::awaitable<bool> index_present(std::string session_name, std::int64_t index) {
  // From the session's listing: a target "S:N" (or "=S:=N") that names no
  // index is looked up as a window name and would count another window.
  auto present = co_await existing_window_indices(std::move(session_name));
  co_return present.contains(index);
}

boost::asio::awaitable<std::expected<void, WindowFailure>> restore_one_window(std::string s, PersistedWindow w,
                                                                              bool need_new_session) {
  const std::string folder = new_session_folder();
  auto work = [w] { return saved_tab_launch(w); };
  FreshLaunch fallback{w.cwd, w.raw};
  const TabLaunch launch = co_await app_state::run_off_runtime<TabLaunch>(std::move(work), std::move(fallback));
  auto failed = [&](WindowFailure failure) { return WindowResult(std::unexpected(std::move(failure))); };
  std::optional<StartedWindow> made;
  if (need_new_session) {
    auto fresh = co_await make_in_new_session(s, w, folder, launch);
    if (!fresh) co_return failed(std::move(fresh.error()));
    made = std::move(*fresh);
  }
  if (!made) {
    auto added = co_await make_in_session(s, w, launch);
    if (!added) co_return failed(std::move(added.error()));
    made = std::move(*added);
  }
  auto settled = co_await settle_made(s, w, *made);
  if (!settled) co_return failed(std::move(settled.error()));
  co_return settled;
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
  // Which tabs this start made, found or could not make: one it could not
  // make stays in the tabs file for the next start.
  const auto file = tabs_file();
  auto made_or_found = [&](std::int64_t index) {
    if (file) note_tab_made(*file, index);
  };
  // What an earlier start cut short while making the session's first
  // window held of the user's base-index is the user's again, whether or
  // not this restore makes a session.
  co_await put_back_user_base_index();
  // The windows there already, each with what tells whether its tab's
  // agent was started.
  std::string listing_session = s;
  auto states = co_await list_window_states(std::move(listing_session));
  std::set<std::int64_t> present;
  if (states) {
    for (const auto& entry : *states) present.insert(entry.first);
  } else {
    std::string indices_session = s;
    present = co_await existing_window_indices(std::move(indices_session));
  }
  bool need_new_session = false;
  if (present.empty()) {
    std::string probe = s;
    auto live = co_await session_live(std::move(probe));
    need_new_session = !(live && *live);
  }
  // The program's stop (a Quit) ends the restore at the next tab: the tabs
  // not made yet are left for the next start, not failed.
  auto stop_at = [&](std::size_t at) {
    counts.stopped = true;
    for (std::size_t rest = at; rest < tabs.windows.size(); ++rest)
      if (!present.contains(tabs.windows[rest].index)) ++counts.not_made;
  };
  for (std::size_t at = 0; at < tabs.windows.size(); ++at) {
    if (tivra_base::child_groups_stopping()) {
      stop_at(at);
      break;
    }
    // A conversation an earlier version's file names may be another tab's:
    // nothing is started with it.
    PersistedWindow w = tabs.windows[at];
    if (tabs.from_earlier_version) w.claude_session_id.reset();
    // A tab that waits for the user never had a window of its own; one of
    // an earlier version's file that is missing may have been the user's.
    if (w.waits_for_user || (tabs.from_earlier_version && !w.raw && !present.contains(w.index))) {
      if (file) note_tab_waiting_for_user(*file, w);
      ++counts.waiting_for_user;
      continue;
    }
    if (present.contains(w.index)) {
      ++counts.already_present;
      made_or_found(w.index);
      if (states)
        if (auto state = states->find(w.index); state != states->end()) {
          const WindowState window = state->second;
          states->erase(state);  // a tab listed twice is finished once
          if (tab_start(window, w) == TabStart::OtherWindow) {
            // Never passed over in silence: the tab cannot be made at its
            // index while another window holds it, and the next snapshot
            // saves that window there; the file it replaces is kept.
            disk_log("WARN", fmt::format("saved tab {} (\"{}\") is not restored: its index holds another window "
                                         "(\"{}\")",
                                         w.index, w.name, window.name));
            keep_previous_tabs_on_next_write();
            continue;
          }
          co_await finish_unstarted_tab(window, w);
        }
      continue;
    }
    std::string check_session = s;
    if (co_await index_present(std::move(check_session), w.index)) {
      present.insert(w.index);
      ++counts.already_present;
      made_or_found(w.index);
      continue;
    }
    std::string window_session = s;
    PersistedWindow window = w;
    auto done = co_await restore_one_window(std::move(window_session), std::move(window), need_new_session);
    if (done) {
      ++counts.restored;
      made_or_found(w.index);
      present.insert(w.index);
      need_new_session = false;
    } else if (done.error().stopped) {
      stop_at(at);
      break;
    } else {
      ++counts.failed;
      if (file) note_unmade_tab(*file, w, done.error().unanswered);
      if (done.error().unanswered)
        disk_log("WARN", fmt::format("restore of window {} (\"{}\"): tmux did not answer in time — the window may "
                                     "have been made; the tab is looked for and, if missing, made again shortly",
                                     w.index, w.name));
      else
        disk_log("WARN", fmt::format("restore of window {} (\"{}\") failed (skipping, kept in the tabs file and "
                                     "made again later): {}",
                                     w.index, w.name, done.error().text));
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
  if (counts.stopped) {
    // The tabs file stays as it is: nothing is written while the program
    // stops, and no later write keeps it aside for tabs merely not made.
    disk_log("INFO", fmt::format("restore stopped: Tivra is quitting — {} restored, {} already-present, {} left for the "
                                 "next start (of {} persisted) from {}",
                                 counts.restored, counts.already_present, counts.not_made, counts.persisted,
                                 file_text));
    co_return counts;
  }
  disk_log("INFO", fmt::format("restore complete: {} restored, {} already-present, {} failed (of {} persisted) from {}",
                               counts.restored, counts.already_present, counts.failed, counts.persisted, file_text));
  if (counts.waiting_for_user > 0)
    disk_log("INFO", fmt::format("{} saved tabs wait for the user to start or close them (listed as not running){}",
                                 counts.waiting_for_user,
                                 tabs.from_earlier_version
                                     ? fmt::format(": {} was written by an earlier version, which saved the user's own "
                                                   "windows too, with conversations they may not own",
                                                   file_text)
                                     : std::string()));
  // The next write keeps the earlier version's file beside it: the
  // conversations it named are not lost.
  if (counts.failed > 0 || (tabs.from_earlier_version && counts.waiting_for_user > 0)) keep_previous_tabs_on_next_write();
  co_return counts;
}

boost::asio::awaitable<void> retry_unmade_tabs() {
  const auto file = tabs_file();
  if (!file || !has_unmade_tabs(*file)) co_return;
  auto lock = co_await terminal::session_guard().lock();
  const std::string s = terminal::session();
  std::string listing_session = s;
  auto states = co_await list_window_states(std::move(listing_session), true);
  if (!states) co_return;
  const auto now = terminal::tiv_now();
  for (const auto& placed : place_unmade_tabs(*file, *states)) {
    if (tivra_base::child_groups_stopping()) co_return;
    const UnmadeTab& u = placed.unmade;
    const PersistedWindow& tab = u.tab;
    // Only the user starts it.
    if (tab.waits_for_user) continue;
    if (placed.window) {
      // Once the call that made it had ended, nothing more of its list
      // comes to that window: it is launched at once.
      if (u.launch_into_window_failed && !u.due(now)) continue;
      switch (co_await launch_left_window(*placed.window, tab)) {
        case LeftWindowLaunch::Launched:
          note_tab_made(*file, tab.index);
          disk_log("INFO", fmt::format("saved tab {} (\"{}\") was made but left before its agent started — started "
                                       "it now",
                                       tab.index, tab.name));
          break;
        case LeftWindowLaunch::UsedSince:
          note_tab_made(*file, tab.index);
          disk_log("INFO", fmt::format("saved tab {} (\"{}\") was made but left before its agent started, and its "
                                       "shell has been used since — left as it is",
                                       tab.index, tab.name));
          break;
        case LeftWindowLaunch::NotSeen:
        case LeftWindowLaunch::LaunchFailed:
          note_launch_into_window_failed(*file, tab.index);
          break;
      }
      continue;
    }
    // A window a stalled server has not made yet may still come, whole:
    // the tab is made again only after a wait.
    if (!u.due(now)) continue;
    std::string window_session = s;
    auto done = co_await restore_one_window(std::move(window_session), tab, false);
    if (done) {
      note_tab_made(*file, tab.index);
      disk_log("INFO", fmt::format("saved tab {} (\"{}\") made now", tab.index, tab.name));
      snapshot_after_mutation();
    } else if (!done.error().stopped) {
      note_unmade_tab(*file, tab, done.error().unanswered);
      disk_log("WARN", fmt::format("saved tab {} (\"{}\") could not be made again: {}", tab.index, tab.name,
                                   done.error().unanswered ? "tmux did not answer in time" : done.error().text));
    }
  }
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
