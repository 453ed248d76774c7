#pragma once
// The phone's GitHub operations for one pair: keep or forget a token,
// report the connection, list repositories, and the GitHub App's managed
// install, and the reviewed deploy with its approval card. Every failure is a result with a message; nothing is retried.
// Blocking: run it off the relay runtime.
#include <functional>
#include <memory>
#include <string_view>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"
#include "protocol/gh.hpp"

namespace gh_ops {

protocol::GhResult dispatch_gh_op(const std::shared_ptr<pair_store::Database>& db, const crypto::KeyPair& identity,
                                  std::string_view phone_key, const protocol::GhOp& op);

}  // namespace gh_ops
