#pragma once
// Up to three independent safety reviewers (legs): the agent's own program,
// Google's Gemini and OpenAI's GPT. They run at the same time, each under
// its own limit; a leg that cannot run or answers badly is written to the
// broken-hook log and comes back without a verdict, saying why.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivra_reviewer_legs::reviewer {

enum class Leg { Claude, Gemini, Gpt };
enum class ReviewVerdict { Approve, Changes, Block, NoVerdict };

// "claude", "gemini", "gpt"
std::string_view leg_name(Leg leg);
// "APPROVE", "CHANGES", "BLOCK", "NO_VERDICT"
std::string_view verdict_name(ReviewVerdict verdict);

struct ReviewerResult {
  std::string block;  // the reply's reason lines, at most 600 characters; empty when the leg failed
  Leg leg;
  ReviewVerdict verdict;
  // Why a leg that failed gave no verdict, as the broken-hook log has it:
  // "<tag>: <detail>", redacted and cut to 300 characters (for example
  // "claude_spawn_error: Argument list too long"). Empty when the leg
  // answered, a reply without a verdict line included.
  std::string failure;

  bool operator==(const ReviewerResult&) const = default;
};

inline constexpr std::string_view kClaudeModel = "claude-opus-4-8";
inline constexpr std::string_view kGeminiModel = "gemini-2.5-pro";
inline constexpr std::string_view kGptModel = "gpt-5";

struct ReviewerSettings {
  // Without a path; a key is sent over plain http only to a loopback host.
  std::string openai_base_url;
  std::string gemini_base_url;
  std::chrono::milliseconds leg_timeout{std::chrono::seconds(90)};

  // The services' addresses from the endpoint module (a refused override
  // leaves the built-in address), and the 90 s limit, which tests may set
  // with TIVRA_REVIEWER_LEG_TIMEOUT_MS under TIVRA_GATE_TEST_PATHS=1.
  static ReviewerSettings from_env();
};

// Runs the legs at once and returns one result per leg, in the order given.
// Blocks until every leg has ended (each within its own limit). Never fails.
std::vector<ReviewerResult> run_legs(std::string_view prompt, const std::vector<Leg>& legs,
                                     const ReviewerSettings& settings = ReviewerSettings::from_env());

ReviewerResult review_claude(std::string_view prompt, const ReviewerSettings& settings);
ReviewerResult review_gpt(std::string_view prompt, const ReviewerSettings& settings);
ReviewerResult review_gemini(std::string_view prompt, const ReviewerSettings& settings);

// A verdict is a line of its own, "VERDICT:" and APPROVE, CHANGES or BLOCK
// exactly (any case, white space around). A reply without one, with a line
// that starts like one but is not, or that names another verdict anywhere
// (another verdict line, "**Verdict: BLOCK**", "> VERDICT: BLOCK", a
// "Verdict" heading over "Blocked") has no verdict (the block is then the
// reply's start). Otherwise the lines before the last verdict line,
// verdict lines left out, are the block.
std::pair<ReviewVerdict, std::string> parse_verdict_and_block(std::string_view reply);

}  // namespace tivra_reviewer_legs::reviewer
