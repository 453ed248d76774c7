#pragma once
// The turn watcher: every few seconds it lists the panes of our tmux
// session, follows each pane's own transcript and the hook's record of its
// window, and turns a new turn into a "thinking" push and that turn's firm
// end (the agent's last stop, an interruption, a stop reason that ends it,
// the next turn, its pane or tmux server gone, the sweep) into "finished",
// for every registration of the phone paired now that follows the pane.
// One per process, started at launch when the paired phone has registered
// and else on the phone's first call; it ends only once the program was
// uninstalled.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keypair.hpp"
#include "rpc_engine/live_activity/in_flight_turns.hpp"
#include "rpc_engine/live_activity/registry.hpp"
#include "rpc_engine/tab_title/pane_transcripts.hpp"
#include "rpc_engine/tab_title/window_key.hpp"
#include "tivra_base/guarded_thread.hpp"

namespace rpc_engine::live_activity {

struct PaneEntry {
  std::int64_t pid = 0;
  std::int64_t window_index = 0;
  // The window's id and its server's tag: together they name the pane's
  // session in the hook's map. Empty when tmux did not say.
  std::string window_id;
  std::string server;
  // "%5": the pane the hook's turn marks may name. Empty when tmux did not say.
  std::string pane_id;
};

// Parses "<pid>\t<window index>[\t<window id>\t<server tag>\t<pane id>]"
// lines; lines without a numeric pid and index are skipped.
std::vector<PaneEntry> parse_pane_listing(std::string_view text);

struct PushRequest {
  std::string pair_id;
  std::string phase;
  std::int64_t pane_pid = 0;
  double started_at = 0;
  ActivityTokens tokens;
  bool end = false;
  // The pane's window, for its title; none for a pane no longer listed.
  std::optional<tab_title::WindowKey> window;
};

struct WatcherDeps {
  std::function<Registry&()> registry;
  // The pair id of the phone paired now (none without one; an error when
  // the pairing cannot be read). Only its registration is followed, and
  // the others are dropped; it is asked at each tick's start and again
  // before each push. Left empty (tests), every registration is.
  std::function<std::expected<std::optional<std::string>, std::string>()> current_pair;
  // The session's panes; an error text when tmux cannot be run.
  std::function<std::expected<std::vector<PaneEntry>, std::string>()> list_panes;
  // The pane's own agent session as the hook recorded it; none when it
  // cannot be told (the pane is then skipped, never given a neighbour's
  // session).
  std::function<std::optional<tab_title::PaneSession>(const PaneEntry& pane)> session_for_pane;
  std::function<void(const PushRequest&)> push;
  std::function<double()> now;
  // Whether the tmux server of a tag still runs (none when that cannot be
  // told), and whether a pane's process is gone: a turn in flight whose
  // pane or server is gone (a reboot, a closed tab) has ended. Left empty,
  // neither is known.
  std::function<std::optional<bool>(std::string_view server)> server_running;
  std::function<bool(std::int64_t pid)> process_gone;
  std::chrono::milliseconds period{5000};
  // The turns left in flight when the program last ended, and where the
  // turns in flight are kept whenever they change; none in tests that
  // keep nothing.
  std::function<SessionTurns()> load_in_flight;
  std::function<void(const SessionTurns&)> save_in_flight;
};

// Production wiring: tmux through the runner on our private socket (4 s
// deadline), the process registry, real pushes signed with `identity`.
WatcherDeps default_deps(std::function<crypto::KeyPair()> identity);

// The session lookup used by default_deps; until one is installed no pane
// has a session and nothing is pushed.
using TranscriptLookup = std::function<std::optional<tab_title::PaneSession>(
    const tab_title::WindowKey& window, std::int64_t pane_pid, std::string_view pane_id)>;
void set_transcript_lookup(TranscriptLookup lookup);

class TurnWatcher {
 public:
  // A turn that began before now, the watcher's start, is shown only when
  // it is still running.
  explicit TurnWatcher(WatcherDeps deps);
  // One tick; an error text when the panes could not be listed.
  std::expected<void, std::string> tick();
  const SessionTurns& turns() const { return turns_; }

 private:
  void keep_in_flight();
  // Whether `pair_id` is the phone paired now (always, without a way to tell).
  bool paired_now(const std::string& pair_id) const;
  // The pane a turn was last seen in is gone: not in a listing of its
  // server, its server stopped, or its process ended.
  bool pane_gone(const PaneTurn& turn, const std::string& listed_server, const std::set<std::int64_t>& listed) const;

  WatcherDeps deps_;
  double started_ = 0;
  SessionTurns turns_;
  SessionTurns kept_;  // the turns in flight as last kept
};

// Starts the process's watcher when the phone paired now has registered
// for live activities (a turn in flight at a restart then gets its end),
// dropping the registrations of any other phone first.
void start_watcher_if_registered();

// Starts the process's watcher on a thread of its own the first time;
// later calls do nothing. A thread that cannot start is logged and the
// start is left to the next call (a registration, `tmux.watch`).
void start_watcher(std::function<WatcherDeps()> make_deps,
                   const tivra_base::ThreadStarter& start_thread = tivra_base::start_detached_thread);
// With default_deps and the application state's identity.
void start_watcher();

}  // namespace rpc_engine::live_activity
