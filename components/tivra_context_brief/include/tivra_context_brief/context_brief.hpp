#pragma once
// Distils a ContextBrief from the tail of the agent's session transcript,
// and the scrubber every brief text passes through before it can reach a
// card, a prompt or a log.
#include <string>
#include <string_view>
#include <variant>

#include "tivra_vocab/context_brief.hpp"

namespace tivra_context_brief {

using tivra_vocab::ContextBrief;

inline constexpr std::size_t kTailBytes = 262144;
inline constexpr std::size_t kMaxTurns = 5;
inline constexpr std::size_t kMaxGoalTurns = 2;
inline constexpr std::size_t kMaxFieldChars = 700;

// One kept transcript entry with its cleaned text.
struct Turn {
  enum class Role { User, Assistant };
  Role role;
  std::string text;
};

// Never fails: a missing, unreadable or malformed transcript gives empty fields.
ContextBrief extract_context_brief(std::string_view transcript_path);

// Secrets taken out by the one scrubber (tivra_base::scrub_secrets), then
// scrub_prose: paths and tier codes.
std::string scrub_context(std::string_view text);

// The first 700 characters when longer, trimmed in every case.
std::string clamp(std::string_view text);

// Image markers and code fences removed, white space collapsed (exposed
// for tests and for other transcript readers).
std::string clean_turn_text(std::string_view text);

}  // namespace tivra_context_brief
