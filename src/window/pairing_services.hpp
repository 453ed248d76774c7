#pragma once
// The pairing commands' operations over the application state, the key
// store, the pairing link and the relay handle.
#include "window/records.hpp"
#include "window/services.hpp"

namespace window::pairing_services {

Result<PairPayload> get_pair_payload();
Result<PairStatus> pair_status();
// The relay link is started by the relay thread; this only waits briefly
// for that start and never fails.
Result<void> start_relay();
Result<void> reset_pairing();
// Stores a phone key with no routing key; development builds only, since
// such a record would accept any sender.
Result<void> dev_set_peer(const std::string& peer_pubkey_b64);
Result<PairRouting> current_pair_routing();

}  // namespace window::pairing_services
