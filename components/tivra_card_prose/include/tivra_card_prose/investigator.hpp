#pragma once
// The investigator writes a flagged card's (or a decision card's) prose
// after looking at the job itself: the strongest model, a long deadline and
// local read-only tools, run in the action's own working folder.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_card_prose/prose.hpp"
#include "tivra_vocab/context_brief.hpp"

namespace tivra_card_prose::investigator {

using prose::CardProse;
using tivra_vocab::ContextBrief;

inline constexpr std::string_view kInvestigatorModel = "claude-opus-4-8";
inline constexpr std::chrono::seconds kInvestigatorTimeout{150};

struct InvestigatorInput {
  std::string resolved_action;
  std::string stakes;
  std::string reviewer_findings;
  ContextBrief brief;
  std::string question;
  std::vector<std::string> choices;
  std::filesystem::path action_cwd;
  std::optional<std::string> command;
  bool is_menu = false;
};

std::optional<CardProse> investigate_card_prose(const InvestigatorInput& input, std::string_view rejection_reason);
std::string build_investigator_prompt(const InvestigatorInput& input, std::string_view rejection_reason);
// The first max_chars characters when longer, trimmed in every case.
std::string clamp(std::string_view text, std::size_t max_chars);

// Test seam: the investigator's deadline (default 150 s).
void set_investigator_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace tivra_card_prose::investigator
