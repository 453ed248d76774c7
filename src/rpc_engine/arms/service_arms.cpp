#include "rpc_engine/arms/service_arms.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "connectors/keychain.hpp"
#include "crypto/secret_bytes.hpp"
#include "rpc_engine/router/blocking.hpp"
#include "rpc_engine/session/session.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::arms {
namespace asio = boost::asio;

namespace {

Json ok_with(const char* key) {
  Json out = Json::object();
  out["ok"] = true;
  out[key] = true;
  return out;
}

asio::awaitable<RpcResult> run_health(std::function<RpcResult()> summary) {
  auto done = co_await on_blocking_pool(std::move(summary));
  if (!done) co_return std::unexpected(RpcError::internal("health.summary computation task failed: " + done.error()));
  co_return std::move(*done);
}

asio::awaitable<RpcResult> run_capability(CapabilityProbe probe) {
  auto done = co_await on_blocking_pool(std::move(probe));
  if (!done) co_return std::unexpected(RpcError::internal("ai.capability keychain task panicked: " + done.error()));
  Json out = Json::object();
  out["providers"] = std::move(*done);
  co_return out;
}

bool keychain_has(std::string_view service) {
  auto found = connectors::keychain::read_generic_password_inner(service, connectors::keychain::kAccount);
  if (!found) return false;
  crypto::wipe_string(*found);
  return true;
}

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RpcHandler health_summary_arm(std::function<RpcResult()> summary) {
  return [summary = std::move(summary)](RpcCall) { return run_health(summary); };
}

Json keychain_capability() {
  Json out = Json::object();
  out["chatgpt"] = keychain_has("TIVRA_OPENAI_API_KEY");
  out["gemini"] = keychain_has("TIVRA_GEMINI_API_KEY");
  out["perplexity"] = keychain_has("TIVRA_PERPLEXITY_API_KEY");
  return out;
}

RpcHandler ai_capability_arm(CapabilityProbe probe) {
  return [probe = std::move(probe)](RpcCall) { return run_capability(probe); };
}

RpcHandler live_activity_arm(LiveActivityHooks hooks) {
  auto shared = std::make_shared<const LiveActivityHooks>(std::move(hooks));
  return [shared](RpcCall call) -> asio::awaitable<RpcResult> {
    // Plain calls made before answering; nothing is awaited.
    if (shared->register_tokens) shared->register_tokens(call.pair_id, call.method, call.params);
    if (shared->start_watcher) shared->start_watcher();
    RpcResult reply = ok_with("registered");
    return ready(std::move(reply));
  };
}

RpcHandler tmux_watch_arm(std::function<void()> start_watcher) {
  return [start_watcher = std::move(start_watcher)](RpcCall) -> asio::awaitable<RpcResult> {
    if (start_watcher) start_watcher();
    RpcResult reply = ok_with("watching");
    return ready(std::move(reply));
  };
}

RpcResult autonomous_start(const AutonomousHooks& hooks, const std::string& pair_id, const Json& params) {
  std::string prompt;
  if (params.is_object())
    if (auto it = params.find("prompt"); it != params.end() && it->is_string())
      prompt = std::string(tivra_base::utf8::trim(it->get_ref<const std::string&>()));
  if (prompt.empty()) return std::unexpected(RpcError::bad_request("prompt required"));
  if (prompt.size() > kMaxPromptBytes)
    return std::unexpected(RpcError::bad_request("prompt too long (" + std::to_string(prompt.size()) +
                                                 " bytes, max " + std::to_string(kMaxPromptBytes) + ")"));

  std::string label;
  if (params.is_object())
    if (auto it = params.find("label"); it != params.end() && it->is_string())
      label = std::string(tivra_base::utf8::trim(it->get_ref<const std::string&>()));
  label = label.empty() ? hooks.default_label(prompt) : session::truncate_chars(label, kMaxLabelChars);

  NewTask task{hooks.mint_id(), pair_id, std::move(label), now_secs()};
  Json wire = hooks.to_wire(task);
  if (!hooks.try_insert_active(task))
    return std::unexpected(RpcError::bad_request("too many tasks already running (max " +
                                                 std::to_string(kMaxActiveTasks) + "); wait for one to finish"));
  hooks.spawn_runner(task.id, prompt);
  return wire;
}

RpcHandler autonomous_arm(AutonomousHooks hooks) {
  auto shared = std::make_shared<const AutonomousHooks>(std::move(hooks));
  return [shared](RpcCall call) -> asio::awaitable<RpcResult> {
    RpcResult reply = std::unexpected(RpcError::method_not_supported(call.method));
    if (call.method == "autonomous.start") reply = autonomous_start(*shared, call.pair_id, call.params);
    else if (call.method == "autonomous.list" && shared->list) reply = shared->list(call.pair_id, call.params);
    else if (call.method == "autonomous.status" && shared->status) reply = shared->status(call.pair_id, call.params);
    return ready(std::move(reply));
  };
}

}  // namespace rpc_engine::arms
