#include "app_state/app_state.hpp"

#include "mid_dedup/mid_dedup.hpp"
#include "outbound_resend/outbound_resend.hpp"
#include "xfer/reassembler.hpp"

namespace app_state {

// The messaging layer's shared parts start empty; the relay handler, its
// workers and the resend ticker all reach the same instances.
void build_shared_parts(AppState& state) {
  state.mid_dedup = std::make_shared<mid_dedup::MidDedup>();
  state.outbound_resend = std::make_shared<outbound_resend::OutboundResend>();
  state.xfer_reassembler = std::make_shared<xfer::XferReassembler>();
}

}  // namespace app_state
