#include "window/pairing_services.hpp"

#include <chrono>
#include <thread>

#include "app_state/app_state.hpp"
#include "app_state/relay_config.hpp"
#include "keystore/backend.hpp"
#include "keystore/keystore.hpp"
#include "pairing/pair_link.hpp"
#include "pairing/qr_png.hpp"
#include "relay/handle.hpp"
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
  if (auto handle = app_state::STATE->relay_handle.get()) {
    relay::RelayStatus link = handle->status();
    relay::RelayObsSnapshot obs = handle->obs().snapshot();
    st.relay_connected = link.connected;
    st.relay_last_error = link.last_error;
    st.relay_state = obs.state;
    if (obs.last_frame_secs_ago) st.relay_last_inbound_secs_ago = static_cast<std::int64_t>(*obs.last_frame_secs_ago);
    st.relay_reconnects = obs.reconnects;
    st.relay_rpcs_in = obs.peer_inbound;
  }
  return st;
}

Result<void> start_relay() {
  // The relay thread starts the link on its own runtime at start-up, so a
  // later start finds the handle there. A second link is never started
  // from here on a runtime that would not last; when the relay thread has
  // none, pair_status says the link is offline.
  for (int i = 0; i < 20 && !app_state::STATE->relay_handle.get(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {};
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
