#pragma once
// The one entry point of the phone's remote procedure calls. The method
// name picks a route (fixed match order, see route_for); each route is
// served by a handler that its own module installs in a Handlers table at
// start-up. A route nobody installed answers as an unknown method does.
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine {

using Json = tivra_base::Json;
using RpcResult = std::expected<Json, RpcError>;

// What a handler receives: the method exactly as sent, the sending phone's
// pair id, and the parameters.
struct RpcCall {
  std::string method;
  std::string pair_id;
  Json params;
};

using RpcHandler = std::function<boost::asio::awaitable<RpcResult>(RpcCall call)>;

enum class Route : std::size_t {
  Terminal,        // tmux.* exact names (not tmux.watch)
  Metrics,         // "metrics." prefix, "decisions.feed"
  HealthSummary,   // "health.summary"
  AiAsk,           // "ai.ask"
  AiCapability,    // "ai.capability"
  Voice,           // "voice." prefix
  CardVote,        // "card.vote"
  DebugLog,        // "debug.log"
  Ask,             // "ask.action", "asks.pending", "asks.resolved"
  TmuxWatch,       // "tmux.watch"
  Setup,           // "setup.rerun", "setup.status"
  Session,         // "session.list", "session.detail"
  TerminalToDoc,   // "terminal.toDoc" when it reaches the router
  WorkspaceTrust,  // "workspace.trust"
  Autonomous,      // "autonomous.list", "autonomous.status", "autonomous.start"
  DeviceRegister,  // "device.register"
  LiveActivity,    // "liveActivity.token", "liveActivity.startToken"
  Control,         // "control." prefix
  Count,
  Unknown = Count,
};

// The route of a method name: byte for byte, case-sensitive, never trimmed.
Route route_for(std::string_view method);

// Whether the answer to this method waits on tmux commands: the terminal
// routes, "metrics.sessionContext" and "setup.status" (its live-tab probe).
bool waits_on_tmux(std::string_view method);

// One handler per route; an empty slot answers MethodNotSupported.
class Handlers {
 public:
  void set(Route route, RpcHandler handler);
  const RpcHandler* find(Route route) const;

 private:
  std::array<RpcHandler, static_cast<std::size_t>(Route::Count)> slots_{};
};

// Matches the method and awaits its handler to the end; keeps no state.
boost::asio::awaitable<RpcResult> dispatch(const Handlers& handlers, std::string method, std::string pair_id,
                                           Json params);

}  // namespace rpc_engine
