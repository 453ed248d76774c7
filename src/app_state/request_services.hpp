#pragma once
// What the phone's requests are served by. The relay handler's workers
// only call these; the phone RPC router, the GitHub operations, the
// connectors and the agent run are filled in by their own modules at
// start-up (set_request_services), and tests put their own in place.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "protocol/gh.hpp"
#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"

namespace app_state {

struct AppState;

struct RequestServices {
  using Json = tivra_base::Json;
  using RpcResult = std::expected<Json, rpc_engine::RpcError>;

  // The phone RPC router: method, the sender's pair id, parameters.
  std::function<boost::asio::awaitable<RpcResult>(AppState& state, std::string method, std::string pair_id,
                                                  Json params)>
      dispatch;
  // "terminal.toDoc": the sender's routing key, parameters.
  std::function<boost::asio::awaitable<RpcResult>(AppState& state, std::string from, Json params)> terminal_to_doc;
  // "connector.…": the sender's routing key, the method, parameters.
  std::function<boost::asio::awaitable<std::expected<Json, std::string>>(AppState& state, std::string from,
                                                                         std::string method, Json params)>
      connector_rpc;
  // One GitHub operation for the sender; never fails (errors are results).
  std::function<boost::asio::awaitable<protocol::GhResult>(AppState& state, std::string from, protocol::GhOp op)>
      gh_op;
  // The "settings.modes" reply for a pair id; never fails.
  std::function<Json(AppState& state, std::string pair_id)> settings_modes;
  // One run of the agent's program on a chat text: the answer, or the
  // failure's display text.
  std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(std::string text)> chat;
};

// The built-in services: no RPC method (every one answers
// MethodNotSupported), no connectors, no GitHub, the settings reply from
// the pair store, and the agent run of run_chat_once with its 2-minute
// limit.
RequestServices default_request_services();

// The services the relay start hands to its handler. Installed once at
// start-up, before the relay starts.
void set_request_services(RequestServices services);
std::shared_ptr<const RequestServices> installed_request_services();

inline constexpr std::chrono::seconds kChatTimeout{120};

// Runs `claude --print --output-format text -- <text>` once, in the memory
// bridge folder when there is one, with the agent's variables stripped and
// a deadline; blocks the calling thread.
std::expected<std::string, std::string> run_chat_once(const std::string& text,
                                                      std::chrono::milliseconds timeout = kChatTimeout);

}  // namespace app_state
