#pragma once
// Background agent tasks started from the phone: an in-memory table of
// tasks (at most three queued or running in the whole process), each one
// print-mode run of the agent with a one-line summary of its outcome.
// Tasks belong to the phone that started them.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rpc_engine/arms/service_arms.hpp"
#include "rpc_engine/router/router.hpp"
#include "tivra_base/guarded_thread.hpp"

namespace rpc_engine::autonomous {

enum class TaskStatus { Queued, Running, Done, Failed };
std::string_view wire_name(TaskStatus s);

struct AutonomousTask {
  std::string id;
  std::string pair_id;
  std::string label;
  std::optional<std::string> summary;
  std::uint64_t updated_at = 0;
  TaskStatus status = TaskStatus::Queued;

  // {"id", "label", "status", "summary" (when set), "updated_at"}
  Json to_wire() const;
};

std::uint64_t now_secs();
// The text, or its first n characters followed by "…".
std::string truncate_chars(std::string_view text, std::size_t n);
// The prompt's first line, trimmed, at most 80 characters.
std::string default_label(std::string_view prompt);
// The last non-blank line of a successful run's output, at most 600
// characters; "Completed with no output." when there is none.
std::string summarise_output(std::string_view output);

class TaskStore {
 public:
  std::string mint_id();
  // False (and nothing inserted) when three tasks are already active.
  bool try_insert_active(AutonomousTask task);
  // False (nothing changed) for an unknown id and for a task that has
  // already ended: a task ends once, the first outcome stays.
  bool transition(const std::string& id, TaskStatus status, std::optional<std::string> summary);
  // Every queued or running task becomes failed with `summary`; returns
  // their ids.
  std::vector<std::string> end_active(const std::string& summary);
  // The caller's tasks, newest first.
  Json list(const std::string& pair_id) const;
  std::optional<AutonomousTask> find(const std::string& pair_id, const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AutonomousTask> tasks_;
  std::atomic<std::uint64_t> next_seq_{0};
};

// How a task's run is carried out (tests shorten the deadline and point
// at a fake agent).
struct RunnerConfig {
  std::function<std::optional<std::filesystem::path>()> find_agent;
  std::chrono::seconds deadline{1800};
  std::function<std::optional<std::filesystem::path>()> work_dir;
  // How a run gets its thread. A task whose thread cannot start ends as
  // failed at once, its slot free again.
  tivra_base::ThreadStarter start_thread = tivra_base::start_detached_thread;
};
RunnerConfig default_runner_config();

// One run to its end, blocking: running, then done or failed. A run the
// program's stop ended (tivra_base::end_child_groups) is recorded as
// stopped, not as a failure of the agent.
void run_one(TaskStore& store, const RunnerConfig& config, const std::string& id, const std::string& prompt);

// The summary and log line of a task the program's stop ended.
inline constexpr std::string_view kStoppedSummary = "Task stopped: Tivra quit before it finished.";
// At the program's stop, after its runs were ended: every task still
// queued or running is recorded as stopped, with one log line each.
void end_tasks_by_stop(TaskStore& store);

// The process-wide store.
TaskStore& store();

// "autonomous.start/list/status" over `tasks` with runs started on the
// blocking pool.
arms::AutonomousHooks hooks(TaskStore& tasks, RunnerConfig config);

}  // namespace rpc_engine::autonomous
