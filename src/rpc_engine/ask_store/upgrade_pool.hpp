#pragma once
// The few threads that rewrite floor cards in the background. A card
// upgrade drives the agent's program for minutes; after a restart with many
// floor cards, one thread per card would start dozens of agent processes at
// once. Jobs wait in a queue and at most kUpgradeWorkers run together; each
// worker carries the thread name of the family whose job it runs.
#include <cstddef>
#include <functional>
#include <string>

namespace rpc_engine::ask_store::upgrade_pool {

inline constexpr std::size_t kUpgradeWorkers = 3;

// Queues a job. False when no worker could be started (the job is dropped).
bool submit(std::string thread_name, std::function<void()> job);

// Jobs queued or running (for tests and diagnostics).
std::size_t backlog();

}  // namespace rpc_engine::ask_store::upgrade_pool
