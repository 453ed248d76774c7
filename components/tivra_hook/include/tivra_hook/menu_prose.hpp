#pragma once
// The fixed prose of a choice (menu) card for the agent's question.
#include <string>
#include <string_view>

namespace tivra_ride1_hook {

struct MenuProse {
  std::string headline;  // left to the card server's floors
  std::string work_context;
  std::string why_gated;
  std::string the_other_side;
};

MenuProse menu_card_prose(std::string_view question);

}  // namespace tivra_ride1_hook
