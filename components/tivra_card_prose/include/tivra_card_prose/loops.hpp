#pragma once
// Grade-and-regenerate loops: a writer drafts, the grader judges, a failing
// draft is rewritten with the grader's reason, and after three grades (or
// with no judge) the loop ships its best attempt or the honest fallback.
// A card is never withheld: every loop returns a CardProse.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_card_prose/card_writer.hpp"
#include "tivra_card_prose/investigator.hpp"
#include "tivra_card_prose/prose.hpp"

namespace tivra_card_prose::prose {

inline constexpr int kMaxGrades = 3;

// Writer-driven (native-prompt cards). Ships the fallback unless a draft passes.
CardProse ensure_grandma_prose_dynamic(const card_writer::WriterInput& input, std::string_view action,
                                       std::string_view tool_name, std::string_view detail,
                                       const std::vector<std::string>& option_labels);

// Investigator-driven (permission cards). Ships the fallback unless a draft passes.
CardProse ensure_grandma_prose_dynamic_with(std::string_view action, std::string_view tool_name,
                                            std::string_view detail, const std::vector<std::string>& option_labels,
                                            const std::optional<std::filesystem::path>& failure_log,
                                            const investigator::InvestigatorInput& input);

// Grades a card the caller already has; ships the best attempt (decision cards).
CardProse ensure_grandma_prose_with(const CardProse& first, std::string_view action,
                                    const std::vector<std::string>& option_labels,
                                    const std::optional<std::filesystem::path>& failure_log,
                                    const investigator::InvestigatorInput& input);

}  // namespace tivra_card_prose::prose
