#pragma once
// The decision log: one JSON line per gated decision in
// $HOME/.claude/tivra_decisions.jsonl, only ever appended to.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tivra_hook/risk.hpp"

namespace tivra_ride1_hook::decision_log {

struct DecisionRecord {
  std::int64_t ts = 0;
  std::string tool, summary, decision, klass, trust, reversibility, blast, mode, outcome, id, verdict, source, command,
      workspace_path;

  // The compact JSON object, keys in their fixed order, no line feed.
  std::string to_line() const;
};

// "carded_pending" -> "carded", "auto_ran" -> "auto_approved", ...
std::string verdict_for_outcome(const std::string& outcome);

std::int64_t now_unix();

bool append(const DecisionRecord& record);
bool append_to(const DecisionRecord& record, const std::optional<std::filesystem::path>& path);

// "standard", "auto" or "assisted" for the log line.
std::string decision_log_mode();
std::string decision_log_mode_at(const std::filesystem::path& path);

}  // namespace tivra_ride1_hook::decision_log

namespace tivra_ride1_hook {

// The outcome of a call left to the user's answer in the terminal (logged
// with the decision "ask"): no card was sent, so the line never says one
// was; its verdict is "escalated".
inline constexpr const char* kAskedInTerminal = "asked_in_terminal";

// The record of one gated call (tier_index 0..3 for T1..T4).
decision_log::DecisionRecord decision_record(const std::string& tool_name, const tivra_base::Json& tool_input,
                                             const RiskView& risk, int tier_index, const std::string& decision,
                                             const std::string& outcome);

// decision_record + append, result ignored.
void log_decision(const std::string& tool_name, const tivra_base::Json& tool_input, const RiskView& risk,
                  int tier_index, const std::string& decision, const std::string& outcome);

}  // namespace tivra_ride1_hook
