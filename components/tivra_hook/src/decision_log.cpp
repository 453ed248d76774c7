#include "tivra_hook/decision_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_hook/answer.hpp"
#include "tivra_hook/gate_key.hpp"
#include "tivra_hook/modes.hpp"

namespace tivra_ride1_hook::decision_log {

std::string DecisionRecord::to_line() const {
  // The call's own words (its summary, its command, its folder) may hold
  // a credential: they lose it as any log line does.
  using tivra_base::scrub_secrets;
  tivra_base::Json o = tivra_base::Json::object();
  o["ts"] = ts;
  o["tool"] = scrub_secrets(tool);
  o["summary"] = scrub_secrets(summary);
  o["decision"] = decision;
  o["class"] = klass;
  o["trust"] = trust;
  o["reversibility"] = reversibility;
  o["blast"] = blast;
  o["mode"] = mode;
  o["outcome"] = outcome;
  o["id"] = id;
  o["verdict"] = verdict;
  o["source"] = source;
  o["command"] = scrub_secrets(command);
  o["workspace_path"] = scrub_secrets(workspace_path);
  return tivra_base::dump_compact(o);
}

std::string verdict_for_outcome(const std::string& outcome) {
  if (outcome == "carded_pending") return "carded";
  if (outcome == "auto_ran") return "auto_approved";
  if (outcome == "approved") return "approved_by_user";
  if (outcome == "declined") return "declined_by_user";
  return "escalated";
}

std::int64_t now_unix() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : secs;
}

bool append_to(const DecisionRecord& record, const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  if (path->has_parent_path()) (void)tivra_base::create_dirs(path->parent_path());
  // Line and line feed in one write on an append descriptor: concurrent
  // hooks never interleave within a record.
  const std::string line = record.to_line() + "\n";
  // The agent's commands are the user's own: the log is private.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    tivra_base::log_line("[decision_log] best-effort open failed (ignored): " + tivra_base::errno_text(errno));
    return false;
  }
  const ssize_t n = ::write(fd, line.data(), line.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) {
    tivra_base::log_line("[decision_log] best-effort write failed (ignored): " +
                         (n < 0 ? tivra_base::errno_text(err) : std::string("short write")));
    return false;
  }
  return true;
}

bool append(const DecisionRecord& record) {
  auto home = tivra_base::env_get("HOME");
  if (!home) return false;
  return append_to(record, std::filesystem::path(*home) / ".claude" / "tivra_decisions.jsonl");
}

std::string decision_log_mode_at(const std::filesystem::path& path) {
  const auto& file = modes::read_once(path);
  if (!file.text) return "assisted";
  auto parsed = tivra_base::parse_json(*file.text);
  if (!parsed) return "assisted";
  auto word = tivra_base::get_string(*parsed, "mode");
  if (word == std::optional<std::string>("standard")) return "standard";
  if (word == std::optional<std::string>("full_auto")) return "auto";
  return "assisted";
}

std::string decision_log_mode() {
  auto home = tivra_base::env_get("HOME");
  if (!home) return "assisted";
  return decision_log_mode_at(std::filesystem::path(*home) / ".claude" / "tivra_approval_mode.json");
}

}  // namespace tivra_ride1_hook::decision_log

namespace tivra_ride1_hook {

namespace {

const char* tier_code(int tier_index) {
  static const char* codes[] = {"T1", "T2", "T3", "T4"};
  return codes[tier_index < 0 ? 0 : (tier_index > 3 ? 3 : tier_index)];
}

std::string summary_of(const std::string& tool_name, const RiskView& risk) {
  const auto label = tivra_base::utf8::trim(risk.action_label);
  if (label.empty()) return "Use " + tool_name;
  return std::string(tivra_base::utf8::take_chars(label, 160));
}

std::string class_letter(int tier_index, const RiskView& risk) {
  switch (tier_index) {
    case 0: return "A";
    case 1: return "H";
    case 2: return "I";
    default:
      if (risk.risk_class == "destructive") return "E";
      if (risk.risk_class == "external") return "F";
      return "G";
  }
}

}  // namespace

decision_log::DecisionRecord decision_record(const std::string& tool_name, const tivra_base::Json& tool_input,
                                             const RiskView& risk, int tier_index, const std::string& decision,
                                             const std::string& outcome) {
  using tivra_base::utf8::trim;
  decision_log::DecisionRecord r;
  r.ts = decision_log::now_unix();
  r.tool = tool_name;
  r.summary = summary_of(tool_name, risk);
  r.decision = decision;
  r.klass = class_letter(tier_index, risk);
  r.trust = tier_index == 0 ? "own" : "na";
  r.reversibility = risk.reversibility == "This can be undone." ? "reversible" : "irreversible";
  r.blast = (risk.blast == "none" || risk.blast == "single file" || risk.blast == "single repo") ? "low" : "high";
  r.mode = decision_log::decision_log_mode();
  r.outcome = outcome;
  const auto command = tool_name == "Bash" ? tivra_base::get_string(tool_input, "command") : std::nullopt;
  r.id = gate_key::gate_key_for_action(tool_name, command, tivra_base::get_string(tool_input, "description"),
                                       tier_code(tier_index), &tool_input);
  r.verdict = decision_log::verdict_for_outcome(outcome);
  r.source = "hook";
  r.command = std::string(trim(risk.target));
  r.workspace_path = std::string(trim(tivra_base::get_string(tool_input, "cwd").value_or("")));
  return r;
}

void log_decision(const std::string& tool_name, const tivra_base::Json& tool_input, const RiskView& risk,
                  int tier_index, const std::string& decision, const std::string& outcome) {
  (void)decision_log::append(decision_record(tool_name, tool_input, risk, tier_index, decision, outcome));
}

}  // namespace tivra_ride1_hook
