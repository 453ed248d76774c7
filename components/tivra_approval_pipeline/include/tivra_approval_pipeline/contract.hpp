#pragma once
// What travels between the steps of the approval pipeline, and the one
// operation each step offers. None of the steps reports failure: each turns
// its own trouble into a safe result.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tivra_approval_pipeline/card_records.hpp"
#include "tivra_base/json.hpp"
#include "tivra_reviewer_legs/reviewer.hpp"

namespace tivra_approval_pipeline {

// One tool call as the hook saw it.
struct ActionContext {
  std::string tool_name;
  std::filesystem::path cwd;
  // The workspace of the session the call belongs to: the one folder a run
  // that studies the call may work in. Never a folder the call's own
  // arguments name; empty when unknown.
  std::filesystem::path workspace;
  ContextBrief brief;
  std::string command_text;             // extra classifier text; the hook leaves it empty
  std::optional<std::string> command;   // the shell command of a Bash call
  tivra_base::Json tool_input = tivra_base::Json::object();
  bool gemini_key_present = false;
  bool openai_key_present = false;
  bool owner_override = false;
  bool raw_terminal = false;
  bool full_auto = false;
  bool untrusted_workspace = false;
};

struct ComputedFacts {
  std::string reversibility;
  bool reversible = false;
  std::string headline;
  std::string why;
  // Why the call was flagged, in the classifier's own words, for the
  // reviewers (`why` is written for the owner and may drop them); empty
  // when `why` says it already.
  std::string review_reason;
  std::optional<std::string> hint;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool fast_forward = false;
  bool merged = false;
  std::optional<bool> would_drop;
};

enum class PreJudgeBucket { Routine, Catastrophe, Review };

// The reviewer legs, in the order they are asked; leg_name gives
// "claude", "gemini", "gpt".
using tivra_reviewer_legs::reviewer::Leg;
using tivra_reviewer_legs::reviewer::leg_name;

enum class LegVerdict { Approved, Flagged, Failed };

struct ReviewerLegResult {
  std::string summary;
  Leg leg = Leg::Claude;
  LegVerdict verdict = LegVerdict::Failed;
};

struct ReviewOutcome {
  std::string summary;
  std::vector<ReviewerLegResult> legs;
  bool escalate = true;
};

// Delivery's receipt: the ask row's id, or "deferred-to-hook-transport"
// when the hook posts the card itself.
struct CardReceipt {
  std::string ask_id;
  CardContent card;
  bool is_decision = false;
};

inline constexpr const char* kDeferredAskId = "deferred-to-hook-transport";

namespace outcome {
struct OwnerOverride {};
struct RawTerminal {};
struct Routine {};
struct Blocked { std::string reason; };
struct ReviewerSafe {};
struct Carded { CardReceipt receipt; };
}  // namespace outcome

using PipelineOutcome = std::variant<outcome::OwnerOverride, outcome::RawTerminal, outcome::Routine,
                                     outcome::Blocked, outcome::ReviewerSafe, outcome::Carded>;

struct PreJudgement {
  ComputedFacts facts;
  PreJudgeBucket bucket = PreJudgeBucket::Review;
  // A review the reviewers do not take: the call goes straight to the owner.
  bool needs_owner = false;
};

class PreJudge {
 public:
  virtual ~PreJudge() = default;
  virtual PreJudgement pre_judge(const ActionContext& ctx) const = 0;
};

class Reviewer {
 public:
  virtual ~Reviewer() = default;
  virtual ReviewOutcome review(const ActionContext& ctx, const ComputedFacts& facts) const = 0;
};

class PermissionCardWriter {
 public:
  virtual ~PermissionCardWriter() = default;
  virtual CardContent write(PermissionCardInput input) const = 0;
};

class CardDelivery {
 public:
  virtual ~CardDelivery() = default;
  virtual CardReceipt deliver(CardContent card, bool is_decision) const = 0;
};

}  // namespace tivra_approval_pipeline
