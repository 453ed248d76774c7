// Card delivery's road into the shared ask store. The hook always defers
// the posting to itself, so this road runs only for callers that do not;
// until the ask-store unit is linked here it reports the store as
// unavailable, and delivery records an unpersisted receipt.
#include "tivra_approval_card_delivery/card_delivery.hpp"

namespace tivra_approval_card_delivery {

std::expected<std::string, std::string> write_ask_row(const AskRow& /*row*/) {
  return std::unexpected(std::string("ask store not available in this program"));
}

}  // namespace tivra_approval_card_delivery
