#include "rpc_engine/router/router.hpp"

#include <algorithm>
#include <utility>

namespace rpc_engine {
namespace {

constexpr std::string_view kTerminalNames[] = {
    "tmux.resize",    "tmux.capture",  "tmux.windows",   "tmux.sendKey",      "tmux.makeRaw",     "tmux.sendText",
    "tmux.sendEnter", "tmux.newWindow", "tmux.killWindow", "tmux.renameWindow", "tmux.selectWindow",
};

struct ExactName {
  std::string_view name;
  Route route;
};

constexpr ExactName kServiceNames[] = {
    {"card.vote", Route::CardVote},
    {"debug.log", Route::DebugLog},
    {"ask.action", Route::Ask},
    {"tmux.watch", Route::TmuxWatch},
    {"setup.rerun", Route::Setup},
    {"asks.pending", Route::Ask},
    {"session.list", Route::Session},
    {"setup.status", Route::Setup},
    {"asks.resolved", Route::Ask},
    {"terminal.toDoc", Route::TerminalToDoc},
    {"session.detail", Route::Session},
    {"workspace.trust", Route::WorkspaceTrust},
    {"autonomous.list", Route::Autonomous},
    {"device.register", Route::DeviceRegister},
    {"autonomous.start", Route::Autonomous},
    {"autonomous.status", Route::Autonomous},
    {"liveActivity.token", Route::LiveActivity},
    {"liveActivity.startToken", Route::LiveActivity},
};

}  // namespace

Route route_for(std::string_view method) {
  if (std::ranges::find(kTerminalNames, method) != std::end(kTerminalNames)) return Route::Terminal;
  if (method.starts_with("metrics.")) return Route::Metrics;
  if (method == "decisions.feed") return Route::Metrics;
  if (method == "health.summary") return Route::HealthSummary;
  if (method.starts_with("ai.")) {
    if (method == "ai.ask") return Route::AiAsk;
    if (method == "ai.capability") return Route::AiCapability;
    return Route::Unknown;
  }
  if (method.starts_with("voice.")) return Route::Voice;
  for (const auto& exact : kServiceNames)
    if (exact.name == method) return exact.route;
  if (method.starts_with("control.")) return Route::Control;
  return Route::Unknown;
}

bool waits_on_tmux(std::string_view method) {
  return route_for(method) == Route::Terminal || method == "metrics.sessionContext" || method == "setup.status";
}

void Handlers::set(Route route, RpcHandler handler) {
  if (route == Route::Unknown) return;
  slots_[static_cast<std::size_t>(route)] = std::move(handler);
}

const RpcHandler* Handlers::find(Route route) const {
  if (route == Route::Unknown) return nullptr;
  const RpcHandler& slot = slots_[static_cast<std::size_t>(route)];
  return slot ? &slot : nullptr;
}

boost::asio::awaitable<RpcResult> dispatch(const Handlers& handlers, std::string method, std::string pair_id,
                                           Json params) {
  const RpcHandler* handler = handlers.find(route_for(method));
  if (!handler) co_return std::unexpected(RpcError::method_not_supported(std::move(method)));
  // A named call, not a braced temporary inside the co_await: g++ 12
  // destroys such temporaries twice.
  RpcCall call{std::move(method), std::move(pair_id), std::move(params)};
  co_return co_await (*handler)(std::move(call));
}

}  // namespace rpc_engine
