#pragma once
// A second, independent reading of a finished card: could a non-technical
// person decide from it alone, and is it accurate? PASS or FAIL with a
// one-sentence reason, or Unavailable when no verdict could be had.
#include <chrono>
#include <string>
#include <string_view>

namespace tivra_card_grader {

struct Grade {
  enum class Kind { Pass, Fail, Unavailable };
  Kind kind;
  std::string reason;

  static Grade Pass(std::string r) { return {Kind::Pass, std::move(r)}; }
  static Grade Fail(std::string r) { return {Kind::Fail, std::move(r)}; }
  static Grade Unavailable(std::string r) { return {Kind::Unavailable, std::move(r)}; }
  bool operator==(const Grade&) const = default;
};

inline constexpr std::string_view kGraderModel = "claude-sonnet-4-6";
inline constexpr std::chrono::seconds kGraderTimeout{20};
inline constexpr std::string_view kUnavailableNoCli = "grader CLI unavailable — shipping best attempt";
inline constexpr std::string_view kUnavailableNoVerdict = "grader returned no clear PASS/FAIL — shipping best attempt";

// Grades the card through the agent's program (20 s, ReadOnly tools).
Grade grade_card(std::string_view headline, std::string_view body);
// The prompt grade_card sends.
std::string build_grader_prompt(std::string_view headline, std::string_view body);
// Reads the grader's answer.
Grade parse_grade(std::string_view output);
// The reason after the verdict word on its line ("-", ".", ":" and em
// dashes stripped), at most 300 characters; empty when the word is absent.
std::string first_line_reason(std::string_view line, std::string_view verdict_word);
// The first max_chars characters; no trimming.
std::string clamp(std::string_view text, std::size_t max_chars);

// Test seam: the grader's deadline (default 20 s).
void set_grader_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace tivra_card_grader
