#pragma once
// What the user is trying to do and why the agent reached for the step
// being gated, distilled from the agent's transcript (already scrubbed).
#include <string>

namespace tivra_vocab {

struct ContextBrief {
  std::string user_goal;   // the user's latest one or two requests
  std::string recent_why;  // the agent's latest reply

  // At most two lines ("What the user is trying to do: ..." and
  // "Why Claude reached for this step: ..."), at most 1,500 characters,
  // or empty when both fields are blank.
  std::string to_compact_string() const;

  bool operator==(const ContextBrief&) const = default;
};

}  // namespace tivra_vocab
