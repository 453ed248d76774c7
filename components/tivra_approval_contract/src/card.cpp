#include "tivra_approval_contract/card.hpp"

namespace tivra_approval_contract {

std::string_view option_role_name(OptionRole role) {
  switch (role) {
    case OptionRole::Approve: return "approve";
    case OptionRole::Deny: return "deny";
    case OptionRole::Discuss: return "discuss";
    case OptionRole::Custom: return "custom";
  }
  return "custom";
}

}  // namespace tivra_approval_contract
