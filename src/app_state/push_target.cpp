#include "app_state/push_target.hpp"

#include "app_state/app_state.hpp"
#include "keystore/keystore.hpp"
#include "pair_store/database.hpp"
#include "tivra_base/utf8.hpp"

namespace app_state {

bool PushTarget::exists() const { return !tivra_base::utf8::trim(user_id).empty() || routing_key.has_value(); }

namespace {

// The paired phone's routing key, trimmed; none without one.
std::optional<std::string> paired_phone_routing_key() {
  auto peer = keystore::load_peer();
  if (!peer || !peer->paired() || !peer->peer_routing_pubkey_b64) return std::nullopt;
  std::string key(tivra_base::utf8::trim(*peer->peer_routing_pubkey_b64));
  if (key.empty()) return std::nullopt;
  return key;
}

PushTarget push_target_of(pair_store::Database* store, std::string_view desktop_key) {
  PushTarget target;
  target.routing_key = paired_phone_routing_key();
  if (!target.routing_key || !store) return target;
  const std::string pair_id = pair_store::pair_id_for(*target.routing_key, desktop_key);
  if (auto owner = store->get_setting(pair_id, "owner_user_id"); owner && *owner) target.user_id = **owner;
  return target;
}

}  // namespace

PushTarget current_push_target(pair_store::Database& store, std::string_view desktop_key) {
  return push_target_of(&store, desktop_key);
}

PushTarget current_push_target(const AppState& state) {
  return push_target_of(state.pair_store.get(), state.keypair.ed25519_public_b64);
}

PushTarget current_push_target() {
  const auto& state = STATE.get();
  return state ? current_push_target(*state) : PushTarget{};
}

std::expected<std::optional<std::string>, std::string> current_pair_id(std::string_view desktop_key) {
  auto peer = keystore::load_peer();
  if (!peer) return std::unexpected(peer.error().message());
  if (!peer->paired() || !peer->peer_routing_pubkey_b64) return std::nullopt;
  const std::string_view key = tivra_base::utf8::trim(*peer->peer_routing_pubkey_b64);
  if (key.empty()) return std::nullopt;
  return pair_store::pair_id_for(std::string(key), desktop_key);
}

std::expected<std::optional<std::string>, std::string> current_pair_id() {
  const auto& state = STATE.get();
  if (!state) return std::optional<std::string>();
  return current_pair_id(state->keypair.ed25519_public_b64);
}

}  // namespace app_state
