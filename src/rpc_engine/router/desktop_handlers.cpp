#include "rpc_engine/router/desktop_handlers.hpp"

#include <memory>
#include <utility>

#include "app_state/app_state.hpp"
#include "app_state/off_runtime.hpp"
#include "connectors/dispatcher.hpp"
#include "gh_ops/gh_ops.hpp"
#include "rpc_engine/ai/ai.hpp"
#include "rpc_engine/arms/service_arms.hpp"
#include "rpc_engine/autonomous/autonomous.hpp"
#include "rpc_engine/live_activity/registry.hpp"
#include "rpc_engine/live_activity/watcher.hpp"
#include "rpc_engine/voice/voice.hpp"
#include "rpc_engine/ask/ask_methods.hpp"
#include "rpc_engine/ask_store/route_pool.hpp"
#include "rpc_engine/card_vote/card_vote.hpp"
#include "rpc_engine/control/control.hpp"
#include "rpc_engine/control/device_register.hpp"
#include "rpc_engine/control/terminal_to_doc.hpp"
#include "rpc_engine/metrics/routes.hpp"
#include "rpc_engine/router/blocking.hpp"
#include "rpc_engine/session/session.hpp"
#include "rpc_engine/terminal/terminal_routes.hpp"
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "setup_status/setup_status.hpp"

namespace rpc_engine {
namespace asio = boost::asio;

namespace {

// A blocking job's own failure (an exception), worded for the phone.
RpcResult job_outcome(std::expected<RpcResult, std::string> done, std::string_view method) {
  if (!done) return std::unexpected(RpcError::internal(std::string(method) + " task failed: " + done.error()));
  return std::move(*done);
}

// Serves the call with `serve(call)` on the blocking pool.
template <class Serve>
asio::awaitable<RpcResult> serve_blocking(Serve serve, RpcCall call) {
  const std::string method = call.method;
  auto job = [serve = std::move(serve), call = std::move(call)]() -> RpcResult { return serve(call); };
  auto done = co_await on_blocking_pool(std::move(job));
  co_return job_outcome(std::move(done), method);
}

template <class Serve>
RpcHandler blocking_handler(Serve serve) {
  return [serve](RpcCall call) { return serve_blocking(serve, std::move(call)); };
}

void install_ask_routes(Handlers& h) {
  // The phone's answers to cards are card-server routes: they run on the
  // card server's own threads, never behind a slow report.
  h.set(Route::Ask, [](RpcCall call) {
    return ask::dispatch(std::move(call.method), std::move(call.params), ask_store::server::route_executor());
  });
  h.set(Route::WorkspaceTrust, [](RpcCall call) { return ready(RpcResult(workspace_trust::workspace_trust_set(call.params))); });
}

void install_control_routes(Handlers& h) {
  h.set(Route::Control, blocking_handler([](const RpcCall& call) { return control::control(call.method, call.params); }));
  h.set(Route::DebugLog, [](RpcCall call) { return ready(RpcResult(control::debug_log(call.params))); });
  h.set(Route::DeviceRegister,
        blocking_handler([](const RpcCall& call) { return control::device_register(call.pair_id, call.params); }));
  // The relay link serves the export itself; a request that still reaches
  // the router gets the not-available reply.
  h.set(Route::TerminalToDoc, [](RpcCall call) { return ready(RpcResult(control::not_available(call.method))); });
  h.set(Route::CardVote, blocking_handler([](const RpcCall& call) { return card_vote(call.params); }));
  h.set(Route::Session, blocking_handler([](const RpcCall& call) -> RpcResult {
          if (call.method == "session.list") return session::session_list();
          return session::session_detail(call.params);
        }));
  h.set(Route::AiCapability, arms::ai_capability_arm());
}

void install_companion_routes(Handlers& h) {
  h.set(Route::AiAsk, ai::ask_handler());
  h.set(Route::Voice, voice::voice_handler());
  h.set(Route::Autonomous, arms::autonomous_arm(autonomous::hooks(autonomous::store(), autonomous::default_runner_config())));
  h.set(Route::LiveActivity, arms::live_activity_arm(arms::LiveActivityHooks{
                                 [](const std::string& pair_id, const std::string& method, const Json& params) {
                                   (void)live_activity::registry().register_tokens(pair_id, method, params);
                                 },
                                 [] { live_activity::start_watcher(); }}));
  h.set(Route::TmuxWatch, arms::tmux_watch_arm([] { live_activity::start_watcher(); }));
}

asio::awaitable<RpcResult> dispatch_shared(std::shared_ptr<const Handlers> handlers, std::string method,
                                           std::string pair_id, Json params) {
  co_return co_await rpc_engine::dispatch(*handlers, std::move(method), std::move(pair_id), std::move(params));
}

using ConnectorReply = std::expected<Json, std::string>;

// The connector work blocks (HTTP, keychain, child processes), so it runs
// on a thread of its own while the worker task waits.
asio::awaitable<ConnectorReply> connector_rpc(app_state::AppState* state, std::string from, std::string method,
                                              Json params) {
  auto work = [state, from = std::move(from), method = std::move(method), params = std::move(params)] {
    return connectors::dispatch_connector_rpc(state->pair_store, state->keypair, from, method, params);
  };
  co_return co_await app_state::run_off_runtime<ConnectorReply>(std::move(work));
}

asio::awaitable<protocol::GhResult> gh_op(app_state::AppState* state, std::string from, protocol::GhOp op) {
  auto work = [state, from = std::move(from), op = std::move(op)] {
    return gh_ops::dispatch_gh_op(state->pair_store, state->keypair, from, op);
  };
  auto failed = [](std::string why) { return protocol::GhResult::err(std::move(why)); };
  co_return co_await app_state::run_off_runtime<protocol::GhResult>(std::move(work), failed);
}

asio::awaitable<RpcResult> terminal_to_doc_job(std::shared_ptr<pair_store::Database> db, crypto::KeyPair identity,
                                               std::string phone_key, Json params) {
  auto job = [db = std::move(db), identity = std::move(identity), phone_key = std::move(phone_key),
              params = std::move(params)]() -> Json {
    if (!db) return control::google_not_connected();
    return control::terminal_to_doc_native(*db, identity, phone_key, identity.ed25519_public_b64, params);
  };
  auto done = co_await on_blocking_pool(std::move(job));
  if (!done) co_return std::unexpected(RpcError::internal("terminal.toDoc task failed: " + done.error()));
  co_return std::move(*done);
}

}  // namespace

Handlers desktop_handlers() {
  Handlers h;
  install_ask_routes(h);
  install_control_routes(h);
  install_terminal_routes(h);
  install_metrics_routes(h);
  setup_status::install_setup_routes(h);
  install_companion_routes(h);
  return h;
}

app_state::RequestServices desktop_request_services() { return request_services_over(desktop_handlers()); }

app_state::RequestServices request_services_over(Handlers table) {
  auto services = app_state::default_request_services();
  auto handlers = std::make_shared<const Handlers>(std::move(table));
  // Not a coroutine itself: the coroutine holds its own reference to the
  // table, whatever becomes of this function object.
  services.dispatch = [handlers](app_state::AppState&, std::string method, std::string pair_id, Json params) {
    return dispatch_shared(handlers, std::move(method), std::move(pair_id), std::move(params));
  };
  services.connector_rpc = [](app_state::AppState& state, std::string from, std::string method, Json params) {
    return connector_rpc(&state, std::move(from), std::move(method), std::move(params));
  };
  services.gh_op = [](app_state::AppState& state, std::string from, protocol::GhOp op) {
    return gh_op(&state, std::move(from), std::move(op));
  };
  services.terminal_to_doc = [](app_state::AppState& state, std::string from, Json params) {
    return terminal_to_doc_job(state.pair_store, state.keypair, std::move(from), std::move(params));
  };
  return services;
}

}  // namespace rpc_engine
