#pragma once
// The turn watcher: every few seconds it lists the panes of our tmux
// session, reads the tail of each pane's own transcript and turns a new
// prompt into a "thinking" push and the line that ends that turn into
// "finished", for every registration that follows the pane. One per
// process, started on demand; it ends only once the program was uninstalled.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/keypair.hpp"
#include "rpc_engine/live_activity/registry.hpp"
#include "rpc_engine/tab_title/window_key.hpp"

namespace rpc_engine::live_activity {

struct PaneEntry {
  std::int64_t pid = 0;
  std::int64_t window_index = 0;
  // The window's id and its server's tag: together they name the pane's
  // session in the hook's map. Empty when tmux did not say.
  std::string window_id;
  std::string server;
};

// Parses "<pid>\t<window index>[\t<window id>\t<server tag>]" lines; lines
// without a numeric pid and index are skipped.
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
  // The session's panes; an error text when tmux cannot be run.
  std::function<std::expected<std::vector<PaneEntry>, std::string>()> list_panes;
  // The transcript of the pane's own agent session; none when it cannot be
  // told (the pane is then skipped, never given a neighbour's session).
  std::function<std::optional<std::filesystem::path>(const PaneEntry& pane)> transcript_for_pane;
  std::function<void(const PushRequest&)> push;
  std::function<double()> now;
  std::chrono::milliseconds period{5000};
};

// Production wiring: tmux through the runner on our private socket (4 s
// deadline), the process registry, real pushes signed with `identity`.
WatcherDeps default_deps(std::function<crypto::KeyPair()> identity);

// The transcript lookup used by default_deps; until one is installed no
// pane has a transcript and nothing is pushed.
using TranscriptLookup =
    std::function<std::optional<std::filesystem::path>(const tab_title::WindowKey& window, std::int64_t pane_pid)>;
void set_transcript_lookup(TranscriptLookup lookup);

struct PaneTurn {
  std::string prompt_id;
  double started_at = 0;
  bool in_flight = false;
  // Ended by what its transcript showed (not by the sweep): an answer's
  // first part can read as its end while the rest is still being written.
  bool ended_by_its_lines = false;
};

class TurnWatcher {
 public:
  explicit TurnWatcher(WatcherDeps deps) : deps_(std::move(deps)) {}
  // One tick; an error text when the panes could not be listed.
  std::expected<void, std::string> tick();
  const std::map<std::int64_t, PaneTurn>& turns() const { return turns_; }

 private:
  WatcherDeps deps_;
  std::map<std::int64_t, PaneTurn> turns_;
};

// Starts the process's watcher on a thread of its own the first time;
// later calls do nothing.
void start_watcher(std::function<WatcherDeps()> make_deps);
// With default_deps and the application state's identity.
void start_watcher();

}  // namespace rpc_engine::live_activity
