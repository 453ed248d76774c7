#pragma once
// What the desktop holds for each connector of a pair, and removing it.
// The status reads only what the connect flows stored: never a network
// call, never an opened secret.
#include <expected>
#include <string_view>
#include <vector>

#include "connectors/connector_id.hpp"
#include "connectors/secrets.hpp"
#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"

namespace connectors {

// Never fails: an unreadable source counts as not connected. Blocking
// (the keychain and the agent's status are child processes or files).
ConnectorStatus status_of(pair_store::Database& db, std::string_view phone_key, std::string_view desktop_key,
                          ConnectorId id);
// Eight records in the listing order, one after another.
std::vector<ConnectorStatus> list_all(pair_store::Database& db, std::string_view phone_key,
                                      std::string_view desktop_key);

// The keychain service of a key connector held there, else empty.
std::string_view keychain_service(ConnectorId id);

// Removes the connector's credentials of the pair, with their plain copies
// for the memory bridge (the identity opens what another Google account
// leaves to copy).
std::expected<void, secrets::SecretError> disconnect(pair_store::Database& db, const crypto::KeyPair& identity,
                                                     ConnectorId id, std::string_view phone_key,
                                                     std::string_view desktop_key);

}  // namespace connectors
