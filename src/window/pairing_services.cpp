// The window's pairing commands are the application state's own
// (app_state/pair_commands); this file only converts to the window's records.
#include "window/pairing_services.hpp"

#include <chrono>
#include <thread>

#include "app_state/app_state.hpp"
#include "app_state/pair_commands.hpp"
#include "relay/handle.hpp"
#include "rpc_engine/live_activity/registry.hpp"

namespace window::pairing_services {

Result<PairPayload> get_pair_payload() {
  auto payload = app_state::make_pair_payload(*app_state::STATE);
  if (!payload) return std::unexpected(payload.error());
  return PairPayload{std::move(payload->url), std::move(payload->qr_png_b64)};
}

Result<PairStatus> pair_status() {
  auto read = app_state::read_pair_status(*app_state::STATE);
  if (!read) return std::unexpected(read.error());
  PairStatus st;
  st.paired = read->paired;
  st.peer_pubkey = std::move(read->peer_pubkey);
  st.desktop_pubkey = std::move(read->desktop_pubkey);
  st.desktop_routing_pubkey = std::move(read->desktop_routing_pubkey);
  st.relay_connected = read->relay_connected;
  st.relay_last_error = std::move(read->relay_last_error);
  st.relay_state = std::move(read->relay_state);
  if (read->relay_last_inbound_secs_ago) st.relay_last_inbound_secs_ago = static_cast<std::int64_t>(*read->relay_last_inbound_secs_ago);
  st.relay_reconnects = read->relay_reconnects;
  st.relay_rpcs_in = read->relay_rpcs_in;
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
  if (auto reset = app_state::reset_pairing(*app_state::STATE); !reset) return std::unexpected(reset.error());
  // The phone unpaired follows no tab any more: its live-activity
  // registration goes with the pairing.
  rpc_engine::live_activity::registry().keep_only(std::nullopt);
  return {};
}

Result<void> dev_set_peer(const std::string& peer_pubkey_b64) {
  if (auto set = app_state::dev_set_peer(peer_pubkey_b64); !set) return std::unexpected(set.error());
  return {};
}

Result<PairRouting> current_pair_routing() {
  auto routing = app_state::current_pair_routing(*app_state::STATE);
  if (!routing) return std::unexpected(routing.error());
  return PairRouting{std::move(routing->first), app_state::STATE->keypair.public_b64, std::move(routing->second)};
}

}  // namespace window::pairing_services
