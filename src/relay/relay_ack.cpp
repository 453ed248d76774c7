#include "relay/relay_ack.hpp"

#include "tivra_base/json.hpp"

namespace relay {

std::optional<RelayAck> parse_relay_ack(std::string_view text) {
  auto v = tivra_base::parse_json(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto type = tivra_base::get_string(*v, "type");
  auto mid = tivra_base::get_string(*v, "mid");
  auto hop = tivra_base::get_string(*v, "hop");
  if (!type || *type != "relay-ack" || !mid || !hop || mid->empty()) return std::nullopt;
  return RelayAck{std::move(*mid), std::move(*hop)};
}

std::string peer_ack_frame(std::string_view to, std::string_view mid) {
  tivra_base::Json j = tivra_base::Json::object();
  j["type"] = "relay-ack";
  j["to"] = to;
  j["mid"] = mid;
  j["hop"] = "peer";
  return tivra_base::dump_compact(j);
}

}  // namespace relay
