#pragma once
// Starting a relay link.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "crypto/keypair.hpp"
#include "relay/handle.hpp"
#include "relay/handler.hpp"
#include "relay/link_identity.hpp"
#include "relay/settings.hpp"

namespace relay {

// Creates the queues, a fresh status and observability, starts the link
// task detached on a strand of `executor` and returns its handle at once.
// Never fails; an unusable URL shows up only as the status's last error.
RelayHandle spawn(boost::asio::any_io_executor executor, std::string url, LinkIdentity identity,
                  std::shared_ptr<RelayHandler> handler, LinkSettings settings = {});

// The desktop identity as the link's: its Ed25519 public key text is the
// routing key and its Ed25519 secret signs the challenge.
LinkIdentity identity_from(crypto::KeyPair key_pair);

// spawn with the desktop identity (the key pair is taken over).
RelayHandle spawn(boost::asio::any_io_executor executor, std::string url, crypto::KeyPair key_pair,
                  std::shared_ptr<RelayHandler> handler, LinkSettings settings = {});

}  // namespace relay
