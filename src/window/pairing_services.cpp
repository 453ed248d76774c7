#include "window/pairing_services.hpp"

#include "app_state/app_state.hpp"
#include "app_state/relay_config.hpp"
#include "keystore/backend.hpp"
#include "keystore/keystore.hpp"
#include "pairing/pair_link.hpp"
#include "pairing/qr_png.hpp"
#include "tivra_base/encoding.hpp"

namespace window::pairing_services {

Result<PairPayload> get_pair_payload() {
  const crypto::KeyPair& keys = app_state::STATE->keypair;
  auto session = std::make_shared<pairing::PairSession>(
      pairing::PairSession::create(keys.ed25519_public_b64, keys.public_b64, app_state::default_relay_url()));
  auto qr = pairing::render_qr_png(session->url);
  if (!qr) return std::unexpected("qr error: " + qr.error().message());
  PairPayload payload{session->url, tivra_base::base64_encode(qr->png)};
  // Only the latest link can complete a pairing.
  app_state::STATE->pair_session.set(std::move(session));
  return payload;
}

Result<PairStatus> pair_status() {
  auto peer = keystore::load_peer();
  if (!peer) return std::unexpected(peer.error().message());
  const crypto::KeyPair& keys = app_state::STATE->keypair;
  PairStatus st;
  st.paired = peer->paired();
  st.peer_pubkey = peer->peer_pubkey_b64;
  st.desktop_pubkey = keys.public_b64;
  st.desktop_routing_pubkey = keys.ed25519_public_b64;
  // Without a relay handle the link is not connected and nothing was counted.
  return st;
}

Result<void> reset_pairing() {
  if (auto r = keystore::backend::delete_record(keystore::PEER_RECORD); !r) return std::unexpected(r.error().message());
  (void)app_state::STATE->pair_session.take();
  return {};
}

Result<void> dev_set_peer(const std::string& peer_pubkey_b64) {
#ifdef NDEBUG
  (void)peer_pubkey_b64;
  return std::unexpected(std::string("dev_set_peer is only available in development builds"));
#else
  keystore::PeerRecord record;
  record.peer_pubkey_b64 = peer_pubkey_b64;
  if (auto r = keystore::save_peer(record); !r) return std::unexpected(r.error().message());
  return {};
#endif
}

Result<PairRouting> current_pair_routing() {
  auto peer = keystore::load_peer();
  if (!peer) return std::unexpected("load peer: " + peer.error().message());
  if (!peer->paired()) return std::unexpected(std::string("no phone paired yet \u2014 scan the QR first"));
  const crypto::KeyPair& keys = app_state::STATE->keypair;
  return PairRouting{peer->peer_routing_pubkey_b64.value_or(""), keys.public_b64, keys.ed25519_public_b64};
}

}  // namespace window::pairing_services
