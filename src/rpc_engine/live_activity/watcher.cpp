#include "rpc_engine/live_activity/watcher.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app_state/app_state.hpp"
#include "rpc_engine/live_activity/push.hpp"
#include "rpc_engine/live_activity/turn_signals.hpp"
#include "rpc_engine/terminal/tmux.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::live_activity {

namespace {

constexpr double kMaxTurnSeconds = 600;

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
    PaneEntry entry{*pid, *index, {}, {}};
    if (fields.size() >= 3 && fields[2].starts_with('@')) entry.window_id = std::string(fields[2]);
    if (fields.size() >= 4) entry.server = tivra_base::tmux_server::tag_of(fields[3]);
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
  d.list_panes = []() -> std::expected<std::vector<PaneEntry>, std::string> {
    // Our panes live on the private socket, so the listing goes through
    // the runner (which names it) with its deadline: a hung tmux cannot
    // freeze the watcher.
    std::vector<std::string> args{"list-panes", "-s", "-t", terminal::session_window_target(terminal::session()),
                                  "-F", "#{pane_pid}\t#{window_index}\t#{window_id}\t" +
                                            std::string(tivra_base::tmux_server::kTagFormat)};
    auto run = terminal::run_tmux_blocking(args);
    if (!run) return std::unexpected("tmux list-panes: " + run.error().message());
    if (!run->success()) return std::vector<PaneEntry>{};
    return parse_pane_listing(run->stdout_text());
  };
  d.transcript_for_pane = [](const PaneEntry& pane) -> std::optional<std::filesystem::path> {
    const tab_title::WindowKey window{pane.window_id, pane.server};
    if (!window.usable()) return std::nullopt;
    TranscriptLookup lookup;
    {
      std::lock_guard lock(lookup_mutex());
      lookup = lookup_slot();
    }
    return lookup ? lookup(window, pane.pid) : std::nullopt;
  };
  d.push = [identity = std::move(identity)](const PushRequest& p) {
    const crypto::KeyPair key = identity();
    push_turn(registry(), p.pair_id, p.phase, p.pane_pid, p.started_at, p.tokens, key, p.end, pane_title, p.window);
  };
  d.now = [] {
    auto t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return t < 0 ? 0.0 : t;
  };
  return d;
}

std::expected<void, std::string> TurnWatcher::tick() {
  auto registrations = deps_.registry().all_registered();
  if (registrations.empty()) return {};
  auto listed = deps_.list_panes();
  if (!listed) return std::unexpected(listed.error());

  std::set<std::int64_t> pids;
  std::map<std::int64_t, std::string> keys;
  std::map<std::int64_t, tab_title::WindowKey> windows;
  for (const auto& p : *listed) {
    pids.insert(p.pid);
    keys[p.pid] = pane_key(p.window_index);
    windows[p.pid] = tab_title::WindowKey{p.window_id, p.server};
  }
  auto push_to = [&](const std::function<bool(const ActivityTokens&)>& follows, const char* phase, std::int64_t pid,
                     double started_at, bool end) {
    std::optional<tab_title::WindowKey> window;
    if (auto it = windows.find(pid); it != windows.end()) window = it->second;
    for (const auto& [pair_id, tokens] : registrations)
      if (follows(tokens)) deps_.push(PushRequest{pair_id, phase, pid, started_at, tokens, end, window});
  };

  for (const auto& pane : *listed) {
    const std::string key = pane_key(pane.window_index);
    auto transcript = deps_.transcript_for_pane(pane);
    if (!transcript) continue;
    auto signals = latest_turn_signals(*transcript);
    auto follows = [&](const ActivityTokens& t) { return drives_pane(t, key); };
    if (signals.prompt_id.empty()) {
      // A long turn can push its prompt out of the tail that is read; its
      // end still shows there.
      auto it = turns_.find(pane.pid);
      if (it != turns_.end() && it->second.in_flight && signals.turn_ended) {
        it->second.in_flight = false;
        it->second.ended_by_its_lines = true;
        push_to(follows, "finished", pane.pid, it->second.started_at, true);
      }
      continue;
    }
    PaneTurn& turn = turns_[pane.pid];
    if (turn.prompt_id.empty()) {
      // Seen for the first time: an old turn is never replayed.
      turn.prompt_id = signals.prompt_id;
    } else if (signals.prompt_id != turn.prompt_id) {
      // A turn that already ended by now still shows: "finished" follows at
      // the next tick.
      turn.prompt_id = signals.prompt_id;
      turn.in_flight = true;
      turn.ended_by_its_lines = false;
      turn.started_at = deps_.now();
      push_to(follows, "thinking", pane.pid, turn.started_at, false);
    } else if (turn.in_flight && signals.turn_ended) {
      turn.in_flight = false;
      turn.ended_by_its_lines = true;
      push_to(follows, "finished", pane.pid, turn.started_at, true);
    } else if (!turn.in_flight && turn.ended_by_its_lines && !signals.turn_ended) {
      // What read as the end was the first part of an answer whose tool
      // request came after it: the same turn goes on, from its own start.
      turn.in_flight = true;
      turn.ended_by_its_lines = false;
      push_to(follows, "thinking", pane.pid, turn.started_at, false);
    }
  }

  const double now = deps_.now();
  for (auto& [pid, turn] : turns_) {
    if (!turn.in_flight || now - turn.started_at <= kMaxTurnSeconds) continue;
    if (pids.count(pid)) {
      const std::string key = keys[pid];
      push_to([&](const ActivityTokens& t) { return drives_pane(t, key); }, "finished", pid, turn.started_at, true);
    } else {
      push_to([](const ActivityTokens& t) { return is_aggregate(t); }, "finished", pid, turn.started_at, true);
    }
    turn.in_flight = false;
    tivra_base::logf("[tivra-la] max-turn sweep: force-ended stale thinking turn on pane {} (age > 600s)", pid);
  }
  std::erase_if(turns_, [&](const auto& kv) { return !pids.count(kv.first); });
  return {};
}

void start_watcher(std::function<WatcherDeps()> make_deps) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  // Ticks block on tmux, file reads and HTTP: a thread of its own, never
  // the relay link's threads.
  tivra_base::start_detached_thread("tivra-la-watch", [make_deps = std::move(make_deps)] {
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
      if (auto ticked = watcher.tick(); !ticked)
        tivra_base::logf("[tivra-la] watcher tick error (non-fatal): {}", ticked.error());
      std::this_thread::sleep_for(period);
    }
  });
}

void start_watcher() {
  start_watcher([] { return default_deps([] { return app_state::STATE->keypair; }); });
}

}  // namespace rpc_engine::live_activity
