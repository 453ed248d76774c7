#include "rpc_engine/ask/ask_methods.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "gh_ops/deploy_confirm.hpp"
#include "rpc_engine/ask_store/server.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_ask_store/text.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::ask {

namespace {

namespace server = rpc_engine::ask_store::server;
namespace asio = boost::asio;

bool known_action(const std::string& lower) {
  return lower == "accept" || lower == "reject" || lower == "discuss" || server::parse_option_action(lower).has_value();
}

struct Request {
  std::string method;  // "GET" or "POST"
  std::string path;
};

std::expected<Request, RpcError> request_for(std::string_view method, const Json& params) {
  if (method == "asks.pending") {
    auto window = int_param(params, "window");
    return Request{"GET", window ? fmt::format("/asks/pending?window={}", *window) : "/asks/pending"};
  }
  if (method == "asks.resolved") {
    auto limit = int_param(params, "limit");
    return Request{"GET", limit ? fmt::format("/asks/resolved?limit={}", *limit) : "/asks/resolved"};
  }
  if (method == "ask.action") {
    auto window = int_param(params, "window");
    if (!window) return std::unexpected(RpcError::bad_request("ask.action requires a numeric `window`"));
    auto prompt_id = int_param(params, "prompt_id");
    if (!prompt_id) return std::unexpected(RpcError::bad_request("ask.action requires a numeric `prompt_id`"));
    auto action = tivra_ask_store::json_fields::string_member(params, "action");
    std::string trimmed = action ? std::string(tivra_base::utf8::trim(*action)) : std::string();
    if (trimmed.empty()) return std::unexpected(RpcError::bad_request("ask.action requires a non-empty `action`"));
    if (!known_action(tivra_ask_store::text::unicode_lower(trimmed)))
      return std::unexpected(RpcError::bad_request(
          fmt::format("ask.action `action` must be accept/reject/discuss or option:<n>, got `{}`", trimmed)));
    return Request{"POST", fmt::format("/internal/hook-ask-action/{}/{}/{}", *window, *prompt_id, trimmed)};
  }
  return std::unexpected(RpcError::method_not_supported(std::string(method)));
}

asio::awaitable<std::expected<Json, RpcError>> run_blocking(std::string method, Json params) {
  co_return dispatch_in_process(method, params);
}

}  // namespace

std::expected<Json, RpcError> dispatch_in_process(std::string_view method, const Json& params) {
  auto request = request_for(method, params);
  if (!request) return std::unexpected(request.error());
  auto path = tivra_ask_store::db_path();
  // An answer reaches what waits on it (a reviewed push), as it does through
  // the loopback server; this road withdraws no card.
  auto built = server::AskServer::with_hooks(path, nullptr, nullptr, gh_ops::deploy_confirm::on_answered);
  if (!built)
    return std::unexpected(RpcError::internal(
        fmt::format("Gate-1 Keln ask-store unavailable at {}: {}", path.string(), built.error().message())));
  auto reply = built->route(request->method, request->path, "");
  if (reply.status >= 200 && reply.status <= 299) return std::move(reply.body);
  std::string message = fmt::format("Keln ask-store returned HTTP {}", reply.status);
  if (reply.body.is_object()) {
    if (auto it = reply.body.find("error"); it != reply.body.end() && it->is_string()) message = it->get<std::string>();
  }
  tivra_base::logf("[tivra-rpc] {}: gate-1 keln brain {} -> {}", method, reply.status, tivra_base::clip_log_text(message));
  return std::unexpected(RpcError::bad_request(message));
}

asio::awaitable<std::expected<Json, RpcError>> dispatch(std::string method, Json params,
                                                        asio::any_io_executor routes) {
  try {
    co_return co_await asio::co_spawn(routes, run_blocking(std::move(method), std::move(params)),
                                      asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(RpcError::internal(fmt::format("ask-store task join failed: {}", e.what())));
  } catch (...) {
    co_return std::unexpected(RpcError::internal("ask-store task join failed: unknown failure"));
  }
}

}  // namespace rpc_engine::ask
