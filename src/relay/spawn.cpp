#include "relay/spawn.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "relay/connect_loop.hpp"
#include "tivra_base/log.hpp"

namespace relay {

RelayHandle spawn(boost::asio::any_io_executor executor, std::string url, LinkIdentity identity,
                  std::shared_ptr<RelayHandler> handler, LinkSettings settings) {
  auto shared = std::make_shared<LinkShared>();
  RelayHandle handle(shared);
  // The task is the only user of its websocket; a strand keeps its steps in
  // order even on a runtime with several threads.
  auto strand = boost::asio::make_strand(executor);
  boost::asio::co_spawn(
      strand,
      connect_loop(std::move(url), std::move(identity), std::move(handler), std::move(shared),
                   std::move(settings)),
      [](std::exception_ptr e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          tivra_base::logf("[tivra-relay] link task failed: {}", x.what());
        } catch (...) {
          tivra_base::log_line("[tivra-relay] link task failed");
        }
      });
  return handle;
}

LinkIdentity identity_from(crypto::KeyPair key_pair) {
  LinkIdentity identity;
  identity.routing_key_b64 = key_pair.ed25519_public_b64;
  identity.sign = [key_pair = std::move(key_pair)](std::string_view challenge)
      -> std::expected<std::string, std::string> {
    auto signature = key_pair.sign_challenge(challenge);
    if (!signature) return std::unexpected(signature.error().message());
    return std::move(*signature);
  };
  return identity;
}

RelayHandle spawn(boost::asio::any_io_executor executor, std::string url, crypto::KeyPair key_pair,
                  std::shared_ptr<RelayHandler> handler, LinkSettings settings) {
  return spawn(std::move(executor), std::move(url), identity_from(std::move(key_pair)), std::move(handler),
               std::move(settings));
}

}  // namespace relay
