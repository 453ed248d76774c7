#pragma once
// The card writer: one run of the agent's program (Sonnet, 25 s, ReadOnly
// tools) that turns the facts of one approval question into a CardProse.
// It never retries by itself; the loops call it again with the grader's reason.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_card_prose/prose.hpp"
#include "tivra_vocab/context_brief.hpp"

namespace tivra_card_prose::card_writer {

using prose::CardProse;
using tivra_vocab::ContextBrief;

inline constexpr std::string_view kWriterModel = "claude-sonnet-4-6";
inline constexpr std::chrono::seconds kWriterTimeout{25};

struct WriterInput {
  std::string action;
  std::string stakes;
  std::string reversibility;
  std::string question;
  std::vector<std::string> choices;
  ContextBrief brief;
  bool is_menu = false;

  // A built-in terminal permission question: the trimmed question and the
  // choices, nothing else.
  static WriterInput for_native_prompt(std::string_view question, std::vector<std::string> choices);
  static WriterInput with_context(WriterInput input, ContextBrief brief);
};

// One writer run; absent when the program is missing, the run fails or the
// reply is not acceptable. `rejection_reason` is the grader's reason on a rewrite.
std::optional<CardProse> write_card_prose(const WriterInput& input, std::string_view rejection_reason);
// The prompt write_card_prose sends.
std::string build_writer_prompt(const WriterInput& input, std::string_view rejection_reason);
// The first balanced JSON object of the reply; its four texts trimmed and
// scrubbed; absent unless headline and work context are shippable.
std::optional<CardProse> parse_card_prose(std::string_view output);
// The user goal or the recent why has more than 19 characters.
bool menu_context_is_rich(const ContextBrief& brief);
// Makes a decision card's suggestion start with the tentative prefix.
std::string enforce_menu_recommendation(std::string_view text);
// The first max_chars characters when longer, trimmed in every case.
std::string clamp(std::string_view text, std::size_t max_chars);

// Test seam: the writer's deadline (default 25 s).
void set_writer_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace tivra_card_prose::card_writer
