#include "tivra_approval_reviewer/reviewer_service.hpp"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "tivra_approval_reviewer/review_prompt.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_approval_reviewer {

namespace {

using tivra_approval_pipeline::ActionContext;
using tivra_approval_pipeline::ComputedFacts;
using tivra_approval_pipeline::leg_name;
using tivra_approval_pipeline::LegVerdict;
using tivra_approval_pipeline::ReviewerLegResult;
using tivra_approval_pipeline::ReviewOutcome;
using tivra_base::utf8::trim;

bool blank(std::string_view s) { return trim(s).empty(); }

std::string join_names(const std::vector<Leg>& legs) {
  std::string out;
  for (Leg leg : legs) {
    if (!out.empty()) out += ", ";
    out += leg_name(leg);
  }
  return out;
}

// The claude leg's summary when it is among `picked` with a usable text,
// else the first usable one of `picked`.
std::optional<std::string> lead_text(const std::vector<const ReviewerLegResult*>& picked) {
  for (const auto* r : picked)
    if (r->leg == Leg::Claude && !blank(r->summary)) return std::string(trim(r->summary));
  for (const auto* r : picked)
    if (!blank(r->summary)) return std::string(trim(r->summary));
  return std::nullopt;
}

}  // namespace

ReviewerLegResult map_leg(const RawLegResult& raw) {
  ReviewerLegResult out;
  out.leg = raw.leg;
  const char* fallback = nullptr;
  switch (raw.verdict) {
    case ReviewVerdict::Approve:
      out.verdict = LegVerdict::Approved;
      fallback = "{} approved this action.";
      break;
    case ReviewVerdict::Changes:
    case ReviewVerdict::Block:
      out.verdict = LegVerdict::Flagged;
      fallback = "{} flagged this action for closer review.";
      break;
    case ReviewVerdict::NoVerdict:
      out.verdict = LegVerdict::Failed;
      fallback = "{} reviewer did not return a usable verdict.";
      break;
  }
  out.summary = blank(raw.block) ? fmt::format(fmt::runtime(fallback), leg_name(raw.leg)) : raw.block;
  return out;
}

std::string facts_text(const ComputedFacts& facts) {
  std::vector<std::string> lines;
  if (auto rev = trim(facts.reversibility); !rev.empty())
    lines.push_back(fmt::format("reversible={}: {}", facts.reversible, rev));
  if (facts.would_drop && *facts.would_drop) lines.push_back("WOULD DROP unmerged/remote-only work");
  if (facts.would_drop)
    lines.push_back(fmt::format("git ahead {} behind {} ff={} merged={}", facts.ahead, facts.behind,
                                facts.fast_forward, facts.merged));
  if (facts.hint && !blank(*facts.hint)) lines.push_back(fmt::format("hint: {}", trim(*facts.hint)));
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

std::vector<RawLegResult> run_legs_blocking(const LegRunner& runner, const std::string& prompt,
                                            const std::vector<Leg>& legs) {
  std::vector<RawLegResult> results;
  try {
    std::thread worker([&] {
      try {
        results = runner(prompt, legs);
      } catch (...) {
        results.clear();
      }
    });
    worker.join();
  } catch (const std::exception&) {
    results.clear();
  }
  return results;
}

ReviewOutcome condense(const std::vector<Leg>& requested, const std::vector<RawLegResult>& raw) {
  ReviewOutcome out;
  if (raw.empty()) {
    for (Leg leg : requested)
      out.legs.push_back({fmt::format("{} reviewer could not be run.", leg_name(leg)), leg, LegVerdict::Failed});
  } else {
    for (const auto& r : raw) out.legs.push_back(map_leg(r));
  }
  std::vector<const ReviewerLegResult*> flagged, approved;
  for (const auto& leg : out.legs) {
    if (leg.verdict == LegVerdict::Flagged) flagged.push_back(&leg);
    if (leg.verdict == LegVerdict::Approved) approved.push_back(&leg);
  }
  auto names = [](const std::vector<const ReviewerLegResult*>& picked) {
    std::vector<Leg> legs;
    for (const auto* r : picked) legs.push_back(r->leg);
    return join_names(legs);
  };
  if (!flagged.empty()) {
    out.escalate = true;
    std::string lead = lead_text(flagged).value_or(
        "A safety reviewer judged this action risky and asked for a human decision.");
    out.summary = lead + "\n\nReviewers escalating: " + names(flagged) + ".";
  } else if (!approved.empty()) {
    out.escalate = false;
    std::string line = "Reviewer(s) approved: " + names(approved) + ".";
    auto lead = lead_text(approved);
    out.summary = lead ? line + "\n\n" + *lead : line;
  } else {
    out.escalate = true;
    std::vector<Leg> all;
    for (const auto& leg : out.legs) all.push_back(leg.leg);
    std::string listed = all.empty() ? std::string("the safety reviewer") : join_names(all);
    out.summary = "None of the safety reviewers (" + listed +
                  ") returned a usable verdict (subprocess missing, timeout, or network error). Failing safe: "
                  "escalating to you for a decision rather than auto-approving an action no reviewer could check.";
  }
  return out;
}

ReviewerService::ReviewerService() : ReviewerService(run_standard_legs) {}

ReviewerService::ReviewerService(LegRunner runner) : runner_(std::move(runner)) {}

std::string review_reason(const ComputedFacts& facts) {
  return std::string(trim(blank(facts.review_reason) ? facts.why : facts.review_reason));
}

std::optional<std::string> unreviewable(const ActionContext& ctx) {
  const std::string args = tivra_base::dump_compact(ctx.tool_input);
  if (!prompt::fits_whole(ctx.tool_name, args))
    return "This call is too long for an automatic reviewer to read whole, so none was asked.";
  // Every prompt loses its credentials before it leaves, and what the
  // scrubber takes may be more than the secret (a quoted value runs to
  // its closing quote): a verdict on the scrubbed call would not be a
  // verdict on the call that runs.
  if (tivra_base::holds_a_secret(ctx.tool_name) || tivra_base::holds_a_secret(args))
    return "This call carries what looks like a password or token, which is never sent to an automatic reviewer, "
           "so none was asked.";
  return std::nullopt;
}

namespace {

std::string reviewable_call_prompt(const ActionContext& ctx, const ComputedFacts& facts) {
  return tivra_base::scrub_secrets(prompt::build_prompt_with_context(
      ctx.tool_name, tivra_base::dump_compact(ctx.tool_input), ctx.command_text, review_reason(facts),
      facts_text(facts), ctx.brief.to_compact_string()));
}

}  // namespace

std::optional<std::string> ReviewerService::prompt_for(const ActionContext& ctx, const ComputedFacts& facts) {
  if (unreviewable(ctx)) return std::nullopt;
  return reviewable_call_prompt(ctx, facts);
}

ReviewOutcome ReviewerService::review(const ActionContext& ctx, const ComputedFacts& facts) const {
  if (auto why = unreviewable(ctx)) return ReviewOutcome{*why, {}, true};
  std::vector<Leg> legs{Leg::Claude};
  if (ctx.gemini_key_present && ctx.openai_key_present) legs = {Leg::Claude, Leg::Gemini, Leg::Gpt};
  return condense(legs, run_legs_blocking(runner_, reviewable_call_prompt(ctx, facts), legs));
}

}  // namespace tivra_approval_reviewer
