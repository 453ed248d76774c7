#include "app_state/notify_unpaired.hpp"

#include "keystore/keystore.hpp"
#include "protocol/envelope.hpp"
#include "relay/handle.hpp"

namespace app_state {

std::string UnpairNotice::text() const {
  switch (kind) {
    case Kind::Notified: return "phone notified to re-pair";
    case Kind::Skipped: return "no paired phone / relay offline \u2014 skipped phone notify";
    case Kind::Failed: break;
  }
  return "phone notify failed (continuing): " + error;
}

UnpairNotice notify_peer_unpaired(const Slot<relay::RelayHandle>& relay_slot) {
  using Kind = UnpairNotice::Kind;
  auto peer = keystore::load_peer();
  if (!peer) return {Kind::Failed, peer.error().message()};
  if (!peer->peer_routing_pubkey_b64) return {Kind::Skipped, {}};
  // The slot's lock is held only while the handle is copied.
  auto handle = relay_slot.get();
  if (!handle) return {Kind::Skipped, {}};
  if (!handle->status().connected) return {Kind::Skipped, {}};
  if (!handle->send(protocol::Envelope::pair_required(*peer->peer_routing_pubkey_b64)))
    return {Kind::Failed, "relay send pair-required: outbound channel closed"};
  return {Kind::Notified, {}};
}

}  // namespace app_state
