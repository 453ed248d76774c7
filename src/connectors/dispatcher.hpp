#pragma once
// The phone's "connector." methods: parameter checks, the pair, and the
// route to status, sign-in, completion and removal. Flow failures reach
// the phone only as fixed sentences; the full error goes to standard
// error. Blocking: run it off the relay runtime.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/json.hpp"

namespace connectors {

std::expected<tivra_base::Json, std::string> dispatch_connector_rpc(const std::shared_ptr<pair_store::Database>& db,
                                                                    const crypto::KeyPair& identity,
                                                                    std::string_view phone_key,
                                                                    std::string_view method,
                                                                    const tivra_base::Json& params);

}  // namespace connectors
