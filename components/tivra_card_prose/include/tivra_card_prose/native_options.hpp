#pragma once
// The "options" array of a native-prompt record: the agent's own terminal
// permission prompt's options, in the terminal's order, without those that
// grant a standing permission the prompt does not talk about.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"
#include "tivra_card_prose/prose.hpp"

namespace tivra_card_prose::prose {

struct NativeOption {
  int number = 0;      // as the terminal shows it
  std::string label;
};

// Gives an option label's role word ("approve_always", "approve", "deny",
// "custom"); the terminal-sessions unit supplies it.
using OptionRoleFn = std::function<std::string(std::string_view label)>;

// Each kept option becomes {"number", "label", "role", "synthetic": false};
// refused options leave no gap-filler and numbers are not changed. The
// prompt text for option_is_presentable is the record's four texts joined
// by single spaces.
tivra_base::Json native_prompt_options(const CardProse& record_prose, const std::vector<NativeOption>& options,
                                       const OptionRoleFn& role_of);

}  // namespace tivra_card_prose::prose
