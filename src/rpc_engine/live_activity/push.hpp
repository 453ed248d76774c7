#pragma once
// One live-activity update or end for one registration, delivered through
// the relay service: fetch a challenge, sign it with the desktop identity,
// post the update. A token the relay reports as dead is evicted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/keypair.hpp"
#include "rpc_engine/live_activity/registry.hpp"
#include "rpc_engine/tab_title/window_key.hpp"

namespace rpc_engine::live_activity {

// TIVRA_RELAY_BASE trimmed when not blank (trailing "/" kept), else the
// built-in relay base (also when the override is not a usable address).
std::string relay_base_setting();

Json build_content_state(std::string_view phase, std::string_view title, double started_at, double now,
                         std::int64_t elapsed, std::int64_t session_count, std::int64_t oldest_elapsed,
                         const Json& options, std::string_view relay_base);

// The title shown for a pane, from the registration's label, the pane's
// process id (only asked for a pane with a process id above 0) and its
// window, when known: the window names the tab's own session.
using TitleLookup = std::function<std::string(std::string_view label, std::int64_t pane_pid,
                                              const std::optional<tab_title::WindowKey>& window)>;

// The tab's thematic title, as the tab list shows it.
std::string pane_title(std::string_view label, std::int64_t pane_pid, const std::optional<tab_title::WindowKey>& window);

// Never fails: every outcome is a line on standard error or an eviction.
// Blocking (title lookup, HTTP): call it from the watcher's own thread.
void push_turn(Registry& registry, const std::string& pair_id, std::string_view phase, std::int64_t pane_pid,
               double started_at, const ActivityTokens& tokens, const crypto::KeyPair& identity, bool end,
               const TitleLookup& title_of = pane_title, const std::optional<tab_title::WindowKey>& window = std::nullopt);

}  // namespace rpc_engine::live_activity
