#include "tivra_card_prose/loops.hpp"

#include <functional>

#include "tivra_base/log.hpp"
#include "tivra_card_grader/grader.hpp"
#include "tivra_card_prose/datasets.hpp"

namespace tivra_card_prose::prose {
namespace {

using tivra_card_grader::Grade;
using Draft = std::function<std::optional<CardProse>(std::string_view reason)>;

std::optional<CardProse> shippable(std::optional<CardProse> p) {
  if (p && card_context_is_shippable(p->headline, p->work_context)) return p;
  return std::nullopt;
}

// The writer- and investigator-driven loops share everything but the
// drafting call, the failure-log path and the brief text in the dataset.
CardProse dynamic_loop(const Draft& draft, std::string_view action, std::string_view tool_name, std::string_view detail,
                       const std::vector<std::string>& options, const std::optional<std::filesystem::path>& failure_log,
                       const std::string& brief_text) {
  std::vector<AttemptRecord> attempts;
  auto ship_fallback = [&](std::string_view outcome) {
    CardProse fallback = substantive_fallback_prose(action, tool_name, detail);
    log_failure(failure_log, action, options, fallback, attempts, outcome);
    append_dataset_record(std::nullopt, action, tool_name, options, fallback, outcome, brief_text);
    return fallback;
  };

  auto current = shippable(draft(""));
  if (!current) {
    tivra_base::log_line(
        "[grandma-prose-dyn] writer produced no shippable draft — shipping HONEST fallback + logging.");
    attempts.push_back({0, "writer_no_draft", std::nullopt});
    return ship_fallback("writer_no_draft");
  }
  for (int attempt = 1;; ++attempt) {
    Grade g = tivra_card_grader::grade_card(current->headline, current->work_context);
    if (g.kind == Grade::Kind::Pass) {
      tivra_base::log_line("[grandma-prose-dyn] PASS (" + g.reason + ") — shipping Sonnet-written card.");
      append_dataset_record(std::nullopt, action, tool_name, options, *current, "pass", brief_text);
      return *current;
    }
    if (g.kind == Grade::Kind::Unavailable) {
      tivra_base::log_line("[grandma-prose-dyn] grader UNAVAILABLE (" + g.reason +
                           ") — shipping HONEST fallback (cannot confirm draft) + logging.");
      attempts.push_back({attempt, "unavailable", g.reason});
      return ship_fallback("grader_unavailable");
    }
    attempts.push_back({attempt, "fail", g.reason});
    if (attempt > 2) {
      tivra_base::log_line("[grandma-prose-dyn] FAIL after " + std::to_string(attempt) + " attempts (" + g.reason +
                           ") — shipping HONEST fallback (NOT the generic floor) + logging.");
      return ship_fallback("fail_after_retries");
    }
    tivra_base::log_line("[grandma-prose-dyn] FAIL (" + g.reason +
                         ") — re-running Sonnet writer with the judge's reason as a hint (attempt " +
                         std::to_string(attempt + 1) + "/" + std::to_string(kMaxGrades) + ").");
    auto next = shippable(draft(g.reason));
    if (!next) {
      tivra_base::log_line(
          "[grandma-prose-dyn] regenerate produced no fresh shippable prose — shipping HONEST fallback + logging.");
      attempts.push_back({attempt, "regenerate_empty", std::nullopt});
      return ship_fallback("regenerate_empty");
    }
    current = std::move(next);
  }
}

}  // namespace

CardProse ensure_grandma_prose_dynamic(const card_writer::WriterInput& input, std::string_view action,
                                       std::string_view tool_name, std::string_view detail,
                                       const std::vector<std::string>& option_labels) {
  std::string brief_text = input.brief.to_compact_string();
  Draft draft = [&](std::string_view reason) { return card_writer::write_card_prose(input, reason); };
  return dynamic_loop(draft, action, tool_name, detail, option_labels, std::nullopt, brief_text);
}

CardProse ensure_grandma_prose_dynamic_with(std::string_view action, std::string_view tool_name,
                                            std::string_view detail, const std::vector<std::string>& option_labels,
                                            const std::optional<std::filesystem::path>& failure_log,
                                            const investigator::InvestigatorInput& input) {
  Draft draft = [&](std::string_view reason) { return investigator::investigate_card_prose(input, reason); };
  return dynamic_loop(draft, action, tool_name, detail, option_labels, failure_log, std::string());
}

CardProse ensure_grandma_prose_with(const CardProse& first, std::string_view action,
                                    const std::vector<std::string>& option_labels,
                                    const std::optional<std::filesystem::path>& failure_log,
                                    const investigator::InvestigatorInput& input) {
  std::vector<AttemptRecord> attempts;
  CardProse current = first;
  for (int attempt = 1;; ++attempt) {
    Grade g = tivra_card_grader::grade_card(current.headline, current.work_context);
    if (g.kind == Grade::Kind::Pass) {
      tivra_base::log_line("[grandma-prose] PASS (" + g.reason + ") — shipping decidable card.");
      return current;
    }
    if (g.kind == Grade::Kind::Unavailable) {
      tivra_base::log_line("[grandma-prose] grader UNAVAILABLE (" + g.reason +
                           ") — shipping best attempt (fail-open) + logging.");
      attempts.push_back({attempt, "unavailable", g.reason});
      log_failure(failure_log, action, option_labels, current, attempts, "grader_unavailable");
      return current;
    }
    attempts.push_back({attempt, "fail", g.reason});
    if (attempt > 2) {
      tivra_base::log_line("[grandma-prose] FAIL after " + std::to_string(attempt) + " attempts (" + g.reason +
                           ") — SHIPPING SUB-THRESHOLD (best attempt) + logging. A card is never withheld.");
      log_failure(failure_log, action, option_labels, current, attempts, "fail_after_retries");
      return current;
    }
    tivra_base::log_line("[grandma-prose] FAIL (" + g.reason + ") — regenerating (attempt " +
                         std::to_string(attempt + 1) + "/" + std::to_string(kMaxGrades) + ").");
    auto next = shippable(investigator::investigate_card_prose(input, g.reason));
    if (!next) {
      tivra_base::log_line(
          "[grandma-prose] regenerate produced no fresh shippable prose — shipping best attempt + logging.");
      attempts.push_back({attempt, "regenerate_empty", std::nullopt});
      log_failure(failure_log, action, option_labels, current, attempts, "regenerate_empty");
      return current;
    }
    current = std::move(*next);
  }
}

}  // namespace tivra_card_prose::prose
