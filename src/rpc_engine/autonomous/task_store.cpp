#include <algorithm>
#include <vector>

#include "rpc_engine/autonomous/autonomous.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::autonomous {

std::string_view wire_name(TaskStatus s) {
  switch (s) {
    case TaskStatus::Queued: return "queued";
    case TaskStatus::Running: return "running";
    case TaskStatus::Done: return "done";
    case TaskStatus::Failed: return "failed";
  }
  return "failed";
}

Json AutonomousTask::to_wire() const {
  Json out = Json::object();
  out["id"] = id;
  out["label"] = label;
  out["status"] = wire_name(status);
  if (summary) out["summary"] = *summary;
  out["updated_at"] = updated_at;
  return out;
}

std::uint64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  if (tivra_base::utf8::char_count(text) <= n) return std::string(text);
  return std::string(tivra_base::utf8::take_chars(text, n)) + "\u2026";
}

std::string default_label(std::string_view prompt) {
  std::string_view first = prompt.substr(0, prompt.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return truncate_chars(tivra_base::utf8::trim(first), 80);
}

std::string summarise_output(std::string_view output) {
  std::string_view all = tivra_base::utf8::trim(output);
  if (all.empty()) return "Completed with no output.";
  while (!all.empty()) {
    auto nl = all.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? all : all.substr(nl + 1);
    line = tivra_base::utf8::trim(line);
    if (!line.empty()) return truncate_chars(line, 600);
    if (nl == std::string_view::npos) break;
    all = all.substr(0, nl);
  }
  return "Completed with no output.";
}

std::string TaskStore::mint_id() {
  auto seq = next_seq_.fetch_add(1);
  return "task-" + std::to_string(now_secs()) + "-" + std::to_string(seq);
}

bool TaskStore::try_insert_active(AutonomousTask task) {
  std::lock_guard lock(mutex_);
  auto active = std::count_if(tasks_.begin(), tasks_.end(), [](const auto& kv) {
    return kv.second.status == TaskStatus::Queued || kv.second.status == TaskStatus::Running;
  });
  if (active >= arms::kMaxActiveTasks) return false;
  std::string id = task.id;
  tasks_[id] = std::move(task);
  return true;
}

bool TaskStore::transition(const std::string& id, TaskStatus status, std::optional<std::string> summary) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  const TaskStatus now = it->second.status;
  if (now == TaskStatus::Done || now == TaskStatus::Failed) return false;
  it->second.status = status;
  if (summary) it->second.summary = std::move(summary);
  it->second.updated_at = now_secs();
  return true;
}

std::vector<std::string> TaskStore::end_active(const std::string& summary) {
  std::vector<std::string> ended;
  std::lock_guard lock(mutex_);
  for (auto& [id, task] : tasks_) {
    if (task.status != TaskStatus::Queued && task.status != TaskStatus::Running) continue;
    task.status = TaskStatus::Failed;
    task.summary = summary;
    task.updated_at = now_secs();
    ended.push_back(id);
  }
  return ended;
}

Json TaskStore::list(const std::string& pair_id) const {
  std::vector<AutonomousTask> mine;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, task] : tasks_)
      if (task.pair_id == pair_id) mine.push_back(task);
  }
  std::sort(mine.begin(), mine.end(), [](const AutonomousTask& a, const AutonomousTask& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.id > b.id;
  });
  Json out = Json::array();
  for (const auto& t : mine) out.push_back(t.to_wire());
  return out;
}

std::optional<AutonomousTask> TaskStore::find(const std::string& pair_id, const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || it->second.pair_id != pair_id) return std::nullopt;
  return it->second;
}

TaskStore& store() {
  static TaskStore s;
  return s;
}

}  // namespace rpc_engine::autonomous
