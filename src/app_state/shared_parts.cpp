#include "app_state/app_state.hpp"

namespace app_state {

// The de-duplication record, the resend buffer and the transfer
// reassembler belong to the messaging layer; until it exists their slots
// stay empty and every user checks for null.
void build_shared_parts(AppState& /*state*/) {}

}  // namespace app_state
