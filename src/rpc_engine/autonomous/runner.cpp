#include <cstdio>

#include "bridge/bridge.hpp"
#include "claude_proxy/which_claude.hpp"
#include "rpc_engine/autonomous/autonomous.hpp"
#include "tivra_base/child_groups.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"

namespace rpc_engine::autonomous {

namespace {

// Output kept per stream: the end of standard output (the summary is its
// last line) and the start of standard error; the rest is drained.
constexpr std::size_t kStreamCap = 1u << 20;

void log_failure(const std::string& id, const std::string& what) {
  tivra_base::logf("[tivra-autonomous] task {} {}", id, what);
}

}  // namespace

void end_tasks_by_stop(TaskStore& tasks) {
  for (const auto& id : tasks.end_active(std::string(kStoppedSummary)))
    log_failure(id, "stopped: Tivra quit before it finished");
}

RunnerConfig default_runner_config() {
  RunnerConfig c;
  c.find_agent = [] { return claude_proxy::which_claude(); };
  c.work_dir = []() -> std::optional<std::filesystem::path> { return bridge::DETECTED->root; };
  return c;
}

void run_one(TaskStore& tasks, const RunnerConfig& config, const std::string& id, const std::string& prompt) {
  // A task the program's stop already ended never starts.
  if (!tasks.transition(id, TaskStatus::Running, std::nullopt)) return;
  auto fail = [&](const std::string& error) {
    log_failure(id, "failed: " + error);
    tasks.transition(id, TaskStatus::Failed, std::string("Task failed; see desktop logs."));
  };
  auto agent = config.find_agent ? config.find_agent() : std::nullopt;
  if (!agent) return fail("failed to spawn claude: could not find `claude` on PATH - install Claude Code first");

  // The task's text goes on standard input: out of the process list, and
  // of any length.
  tivra_base::ProcessSpec proc = tivra_llm_spawn::print_run(*agent, {"--print", "--output-format", "text"}, prompt,
                                                            tivra_llm_spawn::ToolPolicy::AsConfigured());
  proc.cwd = config.work_dir ? config.work_dir() : std::nullopt;
  // Without the memory folder it runs in a folder of the program's own,
  // never in whichever folder this program was started from.
  std::optional<tivra_llm_spawn::WorkDir> own_folder;
  if (!proc.cwd) {
    own_folder.emplace("task");
    if (!own_folder->ok()) return fail(std::string(tivra_llm_spawn::kNoOwnFolderText));
    proc.cwd = own_folder->path();
  }
  proc.deadline = config.deadline;
  proc.stdout_cap = kStreamCap;
  proc.stderr_cap = kStreamCap;
  proc.keep_stdout_tail = true;
  auto run = tivra_base::run_process(proc);
  // The program is quitting and ended (or never started) this run: its
  // outcome is the stop's, whatever the agent managed to print. The stop
  // records it with every other task still running once the children have
  // ended; a record made here could lose its line to the program's exit.
  if (tivra_base::child_groups_stopping() && (!run || !run->success())) return;
  if (!run) return fail("failed to spawn claude: " + run.error().text);
  if (run->timed_out)
    return fail("subprocess i/o: claude job timed out after " + std::to_string(config.deadline.count()) + "s");
  if (run->success()) {
    tasks.transition(id, TaskStatus::Done, summarise_output(tivra_base::utf8::lossy_decode(run->out)));
    return;
  }
  std::string err(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(run->err)));
  std::string summary = err.empty() ? "Task failed (claude exited non-zero)." : "Task failed: " + truncate_chars(err, 600);
  log_failure(id, "failed (non-zero exit)");
  tasks.transition(id, TaskStatus::Failed, std::move(summary));
}

arms::AutonomousHooks hooks(TaskStore& tasks, RunnerConfig config) {
  arms::AutonomousHooks h;
  TaskStore* s = &tasks;
  h.mint_id = [s] { return s->mint_id(); };
  h.to_wire = [](const arms::NewTask& t) {
    AutonomousTask task{t.id, t.pair_id, t.label, std::nullopt, static_cast<std::uint64_t>(std::max<std::int64_t>(t.updated_at, 0)),
                        TaskStatus::Queued};
    return task.to_wire();
  };
  h.try_insert_active = [s](const arms::NewTask& t) {
    AutonomousTask task{t.id, t.pair_id, t.label, std::nullopt, static_cast<std::uint64_t>(std::max<std::int64_t>(t.updated_at, 0)),
                        TaskStatus::Queued};
    return s->try_insert_active(std::move(task));
  };
  auto shared_config = std::make_shared<const RunnerConfig>(std::move(config));
  h.spawn_runner = [s, shared_config](const std::string& id, const std::string& prompt) {
    // The run blocks for as long as the agent works (up to its deadline):
    // a thread of its own, so it holds neither the relay link's threads
    // nor the shared blocking pool. At most three exist at once.
    try {
      shared_config->start_thread("tivra-autonomous",
                                  [s, shared_config, id, prompt] { run_one(*s, *shared_config, id, prompt); });
    } catch (const std::exception& e) {
      log_failure(id, std::string("failed: its thread could not start: ") + e.what());
      s->transition(id, TaskStatus::Failed, std::string("Task failed; see desktop logs."));
    }
  };
  h.default_label = [](const std::string& prompt) { return default_label(prompt); };
  h.list = [s](const std::string& pair_id, const Json&) -> RpcResult { return s->list(pair_id); };
  h.status = [s](const std::string& pair_id, const Json& params) -> RpcResult {
    std::string id;
    if (params.is_object() && params.contains("id") && params["id"].is_string())
      id = std::string(tivra_base::utf8::trim(params["id"].get_ref<const std::string&>()));
    if (id.empty()) return std::unexpected(RpcError::bad_request("id required"));
    auto task = s->find(pair_id, id);
    if (!task) return std::unexpected(RpcError::bad_request("no such task: " + id));
    return task->to_wire();
  };
  return h;
}

}  // namespace rpc_engine::autonomous
