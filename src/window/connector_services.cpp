#include "window/connector_services.hpp"

#include "app_state/app_state.hpp"
#include "connectors/connector_id.hpp"
#include "connectors/flows.hpp"
#include "connectors/registry.hpp"

namespace window::connector_services {
namespace {

app_state::AppState& state() { return *app_state::STATE; }

}  // namespace

std::optional<std::string> connector_from_wire(const std::string& wire_id) {
  if (!connectors::from_wire(wire_id)) return std::nullopt;
  return wire_id;
}

Result<Json> connectors_list(const PairRouting& r) {
  Json all = Json::array();
  for (const auto& s : connectors::list_all(*state().pair_store, r.peer_routing_pubkey_b64, r.desktop_routing_pubkey_b64))
    all.push_back(s.to_json());
  return all;
}

Result<Json> connector_status(const std::string& connector, const PairRouting& r) {
  auto id = connectors::from_wire(connector);
  if (!id) return std::unexpected("unknown connector: " + connector);
  return connectors::status_of(*state().pair_store, r.peer_routing_pubkey_b64, r.desktop_routing_pubkey_b64, *id)
      .to_json();
}

Result<void> connector_disconnect(const std::string& connector, const PairRouting& r) {
  auto id = connectors::from_wire(connector);
  if (!id) return std::unexpected("unknown connector: " + connector);
  auto done = connectors::disconnect(*state().pair_store, state().keypair, *id, r.peer_routing_pubkey_b64,
                                     r.desktop_routing_pubkey_b64);
  if (!done) return std::unexpected(done.error().message());
  return {};
}

Result<std::optional<std::string>> connector_connect_slack(const PairRouting& r) {
  auto name = connectors::flows::connect_slack(*state().pair_store, state().keypair, r.peer_routing_pubkey_b64,
                                               r.desktop_routing_pubkey_b64);
  if (!name) return std::unexpected(name.error().message());
  return std::move(*name);
}

Result<void> connector_connect_perplexity(const std::string& api_key, const PairRouting& r) {
  auto done = connectors::flows::connect_perplexity(*state().pair_store, state().keypair, r.peer_routing_pubkey_b64,
                                                    r.desktop_routing_pubkey_b64, api_key);
  if (!done) return std::unexpected(done.error().message());
  return {};
}

}  // namespace window::connector_services
