#pragma once
// The last word to the paired phone before the pairing is destroyed: one
// unsealed "pair-required" envelope queued on the relay link, so the phone
// knows it must pair again. Delivery is not awaited.
#include <string>

#include "app_state/app_state.hpp"

namespace relay { class RelayHandle; }

namespace app_state {

struct UnpairNotice {
  enum class Kind { Notified, Skipped, Failed };
  Kind kind = Kind::Skipped;
  std::string error;  // for Failed

  // "phone notified to re-pair", "no paired phone / relay offline — skipped
  // phone notify" or "phone notify failed (continuing): <error>".
  std::string text() const;
};

// Reads the stored phone record; skips without a phone with a routing key,
// without a relay link, or while the link is not connected. Blocking only
// for the record read.
UnpairNotice notify_peer_unpaired(const Slot<relay::RelayHandle>& relay_slot);

}  // namespace app_state
