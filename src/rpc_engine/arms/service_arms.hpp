#pragma once
// The router's arms that do work of their own around another module's
// service: the health summary and the AI key probe on the blocking pool,
// the live-activity registration and watcher, and the start of a
// background agent task. The services themselves are hooks that their
// modules fill when they install the arm.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rpc_engine/router/router.hpp"

namespace rpc_engine::arms {

// "health.summary": the summary runs on the blocking pool; a job that ends
// without a result is Internal "health.summary computation task failed: …".
RpcHandler health_summary_arm(std::function<RpcResult()> summary);

// {"chatgpt", "gemini", "perplexity"}: whether a key is stored for each.
using CapabilityProbe = std::function<Json()>;
// The keychain probe of the three provider keys (values never leave it).
Json keychain_capability();
// "ai.capability": {"providers": probe()} with the probe on the blocking pool.
RpcHandler ai_capability_arm(CapabilityProbe probe = keychain_capability);

struct LiveActivityHooks {
  // Stores the phone's token for the pair (method tells which kind).
  std::function<void(const std::string& pair_id, const std::string& method, const Json& params)> register_tokens;
  // Starts the turn watcher unless it already runs in this process.
  std::function<void()> start_watcher;
};
// "liveActivity.token" / "liveActivity.startToken": {"ok": true, "registered": true}.
RpcHandler live_activity_arm(LiveActivityHooks hooks);
// "tmux.watch": {"ok": true, "watching": true}.
RpcHandler tmux_watch_arm(std::function<void()> start_watcher);

inline constexpr std::size_t kMaxPromptBytes = 32768;
inline constexpr std::size_t kMaxLabelChars = 200;
inline constexpr int kMaxActiveTasks = 3;

// A background task as autonomous.start creates it (status queued, no summary).
struct NewTask {
  std::string id;
  std::string pair_id;
  std::string label;
  std::int64_t updated_at = 0;  // Unix seconds
};

struct AutonomousHooks {
  std::function<std::string()> mint_id;
  std::function<Json(const NewTask& task)> to_wire;
  // False when kMaxActiveTasks are already queued or running.
  std::function<bool(const NewTask& task)> try_insert_active;
  std::function<void(const std::string& task_id, const std::string& prompt)> spawn_runner;
  // The label used when the phone gave none.
  std::function<std::string(const std::string& prompt)> default_label;
  std::function<RpcResult(const std::string& pair_id, const Json& params)> list;
  std::function<RpcResult(const std::string& pair_id, const Json& params)> status;
};

// Checks the prompt (present, at most kMaxPromptBytes after trimming) and
// the label, inserts the task and starts its runner; the queued task's
// wire form, or BadRequest with the phone's texts.
RpcResult autonomous_start(const AutonomousHooks& hooks, const std::string& pair_id, const Json& params);
// "autonomous.start", "autonomous.list" and "autonomous.status".
RpcHandler autonomous_arm(AutonomousHooks hooks);

}  // namespace rpc_engine::arms
