#include "rpc_engine/live_activity/watcher.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app_state/app_state.hpp"
#include "app_state/push_target.hpp"
#include "rpc_engine/live_activity/push.hpp"
#include "rpc_engine/live_activity/turn_signals.hpp"
#include "rpc_engine/terminal/server_windows.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::live_activity {

namespace {

constexpr double kMaxTurnSeconds = 600;
// How far before the hook saw the latest prompt its transcript line may be
// stamped and still be that prompt (the hook runs while the agent writes it).
constexpr double kPromptStampSlack = 60;
constexpr std::size_t kKeptSessions = 256;

// A line of the turn written after the agent's stop: a Stop hook of the
// user's (a project's "keep going until the tests pass") kept the agent
// working, and the end comes at the turn's last stop.
bool went_on_after(const TurnSignals& s, double stopped_at) { return s.last_at && *s.last_at > stopped_at; }

// Still running by the hook's record: the hook saw a prompt and no stop
// after it (or the turn went on past it), and the turn's line is that
// prompt's. Records of earlier versions carry no prompt mark, so an old
// turn is never taken for a running one.
bool still_running(const TurnSignals& s, const tab_title::PaneSession& record) {
  if (s.turn_ended || !record.prompted_at || !s.began_at) return false;
  if (record.stopped_at && (*record.stopped_at >= *record.prompted_at || *record.stopped_at > *s.began_at) &&
      !went_on_after(s, *record.stopped_at))
    return false;
  return *s.began_at >= *record.prompted_at - kPromptStampSlack;
}

// A firm end: the transcript's (an interruption, a stop reason that ends
// the turn) or the agent's own stop, recorded by the hook after the turn
// began with no line of the turn after it.
bool firmly_ended(const TurnSignals& s, const tab_title::PaneSession& record, double since) {
  return s.turn_ended || (record.stopped_at && *record.stopped_at > since && !went_on_after(s, *record.stopped_at));
}

// The latest moment the end was seen at: a line after it opens the turn again.
double end_seen_at(const TurnSignals& s, const tab_title::PaneSession& record) {
  return std::max(s.last_at.value_or(0), record.stopped_at.value_or(0));
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  s = tivra_base::utf8::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string pane_key(std::int64_t window_index) { return terminal::session() + "-" + std::to_string(window_index); }

// Never destroyed, like the watcher thread that reads them.
std::mutex& lookup_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
TranscriptLookup& lookup_slot() {
  static auto* slot = new TranscriptLookup;
  return *slot;
}

}  // namespace

std::vector<PaneEntry> parse_pane_listing(std::string_view text) {
  std::vector<PaneEntry> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = tivra_base::utf8::trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::vector<std::string_view> fields;
    for (std::string_view rest = line;;) {
      const auto next = rest.find('\t');
      fields.push_back(tivra_base::utf8::trim(rest.substr(0, next)));
      if (next == std::string_view::npos) break;
      rest = rest.substr(next + 1);
    }
    auto pid = parse_i64(fields[0]);
    auto index = parse_i64(fields[1]);
    if (!pid || !index) continue;
    PaneEntry entry{*pid, *index, {}, {}, {}};
    if (fields.size() >= 3 && fields[2].starts_with('@')) entry.window_id = std::string(fields[2]);
    if (fields.size() >= 4) entry.server = tivra_base::tmux_server::tag_of(fields[3]);
    if (fields.size() >= 5 && fields[4].starts_with('%')) entry.pane_id = std::string(fields[4]);
    out.push_back(std::move(entry));
  }
  return out;
}

void set_transcript_lookup(TranscriptLookup lookup) {
  std::lock_guard lock(lookup_mutex());
  lookup_slot() = std::move(lookup);
}

WatcherDeps default_deps(std::function<crypto::KeyPair()> identity) {
  WatcherDeps d;
  d.registry = []() -> Registry& { return registry(); };
  d.current_pair = [] { return app_state::current_pair_id(); };
  d.list_panes = []() -> std::expected<std::vector<PaneEntry>, std::string> {
    // Our panes live on the private socket, so the listing goes through
    // the runner (which names it) with its deadline: a hung tmux cannot
    // freeze the watcher.
    std::vector<std::string> args{"list-panes", "-s", "-t", terminal::session_window_target(terminal::session()),
                                  "-F", "#{pane_pid}\t#{window_index}\t#{window_id}\t" +
                                            std::string(tivra_base::tmux_server::kTagFormat) + "\t#{pane_id}"};
    auto run = terminal::run_tmux_blocking(args);
    if (!run) return std::unexpected("tmux list-panes: " + run.error().message());
    if (!run->success()) return std::vector<PaneEntry>{};
    return parse_pane_listing(run->stdout_text());
  };
  d.session_for_pane = [](const PaneEntry& pane) -> std::optional<tab_title::PaneSession> {
    const tab_title::WindowKey window{pane.window_id, pane.server};
    if (!window.usable()) return std::nullopt;
    TranscriptLookup lookup;
    {
      std::lock_guard lock(lookup_mutex());
      lookup = lookup_slot();
    }
    return lookup ? lookup(window, pane.pid, pane.pane_id) : std::nullopt;
  };
  d.push = [identity = std::move(identity)](const PushRequest& p) {
    const crypto::KeyPair key = identity();
    push_turn(registry(), p.pair_id, p.phase, p.pane_pid, p.started_at, p.tokens, key, p.end, pane_title, p.window);
  };
  d.now = [] {
    auto t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return t < 0 ? 0.0 : t;
  };
  d.server_running = [](std::string_view server) { return terminal::tmux_server_running(server); };
  d.process_gone = [](std::int64_t pid) {
    return pid > 0 && pid <= INT_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  };
  d.load_in_flight = [] { return load_in_flight_turns(in_flight_file_path()); };
  d.save_in_flight = [](const SessionTurns& turns) { save_in_flight_turns(in_flight_file_path(), turns); };
  return d;
}

TurnWatcher::TurnWatcher(WatcherDeps deps) : deps_(std::move(deps)), started_(deps_.now()) {
  // The phone still shows these as thinking: each is followed to its end.
  if (deps_.load_in_flight) turns_ = kept_ = deps_.load_in_flight();
}

void TurnWatcher::keep_in_flight() {
  SessionTurns now;
  for (const auto& [transcript, turn] : turns_)
    if (turn.in_flight) now.emplace(transcript, turn);
  if (now == kept_) return;
  if (deps_.save_in_flight) deps_.save_in_flight(now);
  kept_ = std::move(now);
}

bool TurnWatcher::pane_gone(const PaneTurn& turn, const std::string& listed_server,
                            const std::set<std::int64_t>& listed) const {
  // Our session's panes as its server lists them: one not there is gone.
  if (!listed_server.empty() && turn.server == listed_server) return !listed.contains(turn.pid);
  if (!turn.server.empty() && deps_.server_running && deps_.server_running(turn.server) == std::optional<bool>(false))
    return true;
  return deps_.process_gone && deps_.process_gone(turn.pid);
}

bool TurnWatcher::paired_now(const std::string& pair_id) const {
  if (!deps_.current_pair) return true;
  const auto paired = deps_.current_pair();
  return paired && *paired == pair_id;
}

std::expected<void, std::string> TurnWatcher::tick() {
  Registry& registry = deps_.registry();
  auto registrations = registry.all_registered();
  if (deps_.current_pair) {
    // Only the phone paired now is followed: a phone unpaired, or paired
    // before it, hears nothing more, and its registration goes.
    const auto paired = deps_.current_pair();
    if (!paired) return std::unexpected("the paired phone could not be read: " + paired.error());
    registry.keep_only(*paired);
    std::erase_if(registrations, [&](const auto& r) { return r.first != *paired; });
  }
  if (registrations.empty()) return {};
  auto listed = deps_.list_panes();
  if (!listed) return std::unexpected(listed.error());

  std::set<std::int64_t> pids;
  std::string listed_server;
  std::map<std::int64_t, tab_title::WindowKey> windows;
  for (const auto& p : *listed) {
    pids.insert(p.pid);
    if (!p.server.empty()) listed_server = p.server;
    windows[p.pid] = tab_title::WindowKey{p.window_id, p.server};
  }
  auto push_to = [&](const std::function<bool(const ActivityTokens&)>& follows, const char* phase, std::int64_t pid,
                     double started_at, bool end) {
    std::optional<tab_title::WindowKey> window;
    if (auto it = windows.find(pid); it != windows.end()) window = it->second;
    // The phone paired at the tick's start may be paired no more (an
    // Unpair, or another phone scanning the code, while tmux or the relay
    // was slow): each push goes only to the phone paired as it is sent.
    for (const auto& [pair_id, tokens] : registrations)
      if (follows(tokens) && paired_now(pair_id))
        deps_.push(PushRequest{pair_id, phase, pid, started_at, tokens, end, window});
  };
  // Who follows a turn: the registrations that follow its pane, by the
  // pane key it was last seen under; only aggregate ones when that is not
  // known (a turn kept by an earlier version).
  auto following = [](const PaneTurn& turn) -> std::function<bool(const ActivityTokens&)> {
    if (!turn.window_index) return [](const ActivityTokens& t) { return is_aggregate(t); };
    const std::string key = pane_key(*turn.window_index);
    return [key](const ActivityTokens& t) { return drives_pane(t, key); };
  };

  std::set<std::filesystem::path> seen_now;
  for (const auto& pane : *listed) {
    auto session = deps_.session_for_pane(pane);
    if (!session) continue;
    const TurnSignals signals = latest_turn_signals(session->transcript);
    if (signals.prompt_id.empty()) continue;
    const double now = deps_.now();
    seen_now.insert(session->transcript);
    const bool first_seen = !turns_.contains(session->transcript);
    PaneTurn& turn = turns_[session->transcript];
    turn.pid = pane.pid;
    turn.window_index = pane.window_index;
    turn.server = pane.server;
    const auto follows = following(turn);

    if (first_seen || signals.prompt_id != turn.prompt_id) {
      // A turn the phone has not been shown: one that began after the
      // last one known here (after the watcher's start for a session seen
      // first), or one the hook's record shows still running. An older,
      // finished one is never replayed.
      const bool began_since =
          signals.began_at ? *signals.began_at > (first_seen ? started_ : turn.since) : !first_seen;
      const bool shown = began_since || still_running(signals, *session);
      const bool previous_in_flight = !first_seen && turn.in_flight;
      turn.prompt_id = signals.prompt_id;
      turn.since = signals.began_at.value_or(now);
      turn.in_flight = shown;
      turn.reopenable = false;
      if (shown) {
        // A turn that is over already shows its end at the next tick; one
        // older than the sweep's limit gets its end from the sweep below.
        turn.started_at = std::min(turn.since, now);
        if (now - turn.started_at <= kMaxTurnSeconds) {
          // Kept before the phone is told: a desktop that ends right after
          // the push still leaves the turn to the next one to end.
          keep_in_flight();
          push_to(follows, "thinking", pane.pid, turn.started_at, false);
        }
      } else if (previous_in_flight) {
        push_to(follows, "finished", pane.pid, turn.started_at, true);
      }
      continue;
    }
    const bool ended = firmly_ended(signals, *session, turn.since);
    if (turn.in_flight && ended) {
      turn.in_flight = false;
      turn.reopenable = true;
      turn.ended_at = end_seen_at(signals, *session);
      push_to(follows, "finished", pane.pid, turn.started_at, true);
    } else if (!turn.in_flight && turn.reopenable && !ended && signals.last_at && *signals.last_at > turn.ended_at) {
      // The agent went on with the same turn after its stop: the phone is
      // shown it thinking again, and its end comes at the turn's last stop.
      turn.reopenable = false;
      if (now - turn.started_at <= kMaxTurnSeconds) {
        turn.in_flight = true;
        keep_in_flight();
        push_to(follows, "thinking", pane.pid, turn.started_at, false);
      }
    }
  }

  // A turn whose pane is gone has ended with it: its tab was closed, or
  // the computer restarted in the middle of it and its agent is no more.
  for (auto& [transcript, turn] : turns_) {
    if (!turn.in_flight || seen_now.contains(transcript) || !pane_gone(turn, listed_server, pids)) continue;
    turn.in_flight = false;
    turn.reopenable = false;
    push_to(following(turn), "finished", turn.pid, turn.started_at, true);
    tivra_base::logf("[tivra-la] the turn on pane {} ended with its pane (no longer in tmux)", turn.pid);
  }

  const double now = deps_.now();
  for (auto& [transcript, turn] : turns_) {
    if (!turn.in_flight || now - turn.started_at <= kMaxTurnSeconds) continue;
    push_to(following(turn), "finished", turn.pid, turn.started_at, true);
    turn.in_flight = false;
    turn.reopenable = false;
    tivra_base::logf("[tivra-la] max-turn sweep: force-ended stale thinking turn on pane {} (age > 600s)", turn.pid);
  }
  // What is known of sessions no pane shows now is kept for a while, so a
  // listing that missed them costs no replay; once there are many, the
  // finished ones go.
  if (turns_.size() > kKeptSessions)
    std::erase_if(turns_, [&](const auto& kv) { return !seen_now.contains(kv.first) && !kv.second.in_flight; });
  keep_in_flight();
  return {};
}

void start_watcher(std::function<WatcherDeps()> make_deps, const tivra_base::ThreadStarter& start_thread) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  // Ticks block on tmux, file reads and HTTP: a thread of its own, never
  // the relay link's threads.
  try {
    start_thread("tivra-la-watch", [make_deps = std::move(make_deps)] {
      tivra_base::log_line("[tivra-la] turn watcher started");
      auto deps = make_deps();
      const auto period = deps.period;
      TurnWatcher watcher(std::move(deps));
      for (;;) {
        // Uninstall took the tmux server's socket away and the runner refuses
        // every command: there is nothing left to watch.
        if (supervision::uninstalled()) {
          tivra_base::log_line("[tivra-la] turn watcher stopped: Tivra was uninstalled");
          return;
        }
        // A fault in one tick is that tick's alone: the watcher goes on.
        try {
          if (auto ticked = watcher.tick(); !ticked)
            tivra_base::logf("[tivra-la] watcher tick error (non-fatal): {}", ticked.error());
        } catch (const std::exception& e) {
          tivra_base::logf("[tivra-la] watcher tick error (non-fatal): {}", e.what());
        } catch (...) {
          tivra_base::log_line("[tivra-la] watcher tick error (non-fatal): unknown exception");
        }
        std::this_thread::sleep_for(period);
      }
    });
  } catch (const std::exception& e) {
    // Like any other background work: logged, and started again by the
    // next call that asks for it.
    started.store(false);
    tivra_base::logf("[tivra-la] turn watcher not started (its thread could not start): {}; the next call tries again",
                     e.what());
  }
}

void start_watcher() {
  start_watcher([] { return default_deps([] { return app_state::STATE->keypair; }); });
}

void start_watcher_if_registered() {
  const auto paired = app_state::current_pair_id();
  if (!paired) {
    tivra_base::logf("[tivra-la] the paired phone could not be read ({}): the watcher starts at the phone's next call",
                     paired.error());
    return;
  }
  registry().keep_only(*paired);
  if (!registry().all_registered().empty()) {
    start_watcher();
    return;
  }
  tivra_base::log_line("[tivra-la] the paired phone has no live activity registered: the watcher starts at its first call");
}

}  // namespace rpc_engine::live_activity
