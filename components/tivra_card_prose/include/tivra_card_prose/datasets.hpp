#pragma once
// The three JSON-lines files that record card prose for measuring and
// improving it: every card a dynamic loop ships, every loop exit other
// than a clean pass, and every vote cast on a card. Appended by both
// programs, one compact JSON object per line; nothing reads them back.
// Writing never fails a card: errors lose the record silently.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"
#include "tivra_card_prose/prose.hpp"

namespace tivra_card_prose::prose {

inline constexpr std::string_view kDatasetFile = "grandma-card-dataset.jsonl";
inline constexpr std::string_view kFailuresFile = "grandma-card-failures.jsonl";
inline constexpr std::string_view kFeedbackFile = "grandma-card-feedback.jsonl";

// One entry of a loop's attempt list: {"attempt", "verdict"[, "reason"]}.
struct AttemptRecord {
  int attempt = 0;
  std::string verdict;                // "fail", "unavailable", "regenerate_empty", "writer_no_draft"
  std::optional<std::string> reason;  // for "fail" and "unavailable"
};

// ride1_config_dir(), else CLAUDE_CONFIG_DIR (set and not empty), else
// $HOME/.claude, joined with the file name; nothing without any of them.
std::optional<std::filesystem::path> dataset_log_path();
std::optional<std::filesystem::path> failure_log_path();
std::optional<std::filesystem::path> feedback_log_path();

void append_dataset_record(const std::optional<std::filesystem::path>& path, std::string_view action,
                           std::string_view tool_name, const std::vector<std::string>& options,
                           const CardProse& prose, std::string_view verdict, std::string_view brief_text);

void log_failure(const std::optional<std::filesystem::path>& path, std::string_view action,
                 const std::vector<std::string>& options, const CardProse& prose,
                 const std::vector<AttemptRecord>& attempts, std::string_view outcome);

// True when the line was written; false when no folder resolves or the
// write failed (the vote's caller reports that, unlike the other records).
bool append_feedback_record(const std::optional<std::filesystem::path>& path, std::string_view decision_id,
                            std::string_view vote, bool shared, const std::optional<std::string>& action,
                            const std::optional<std::string>& context);

// The common appender: one compact JSON line, parents created, O_APPEND.
void append_failure_log(const std::filesystem::path& path, const tivra_base::Json& value);

tivra_base::Json attempt_to_json(const AttemptRecord& attempt);

}  // namespace tivra_card_prose::prose
