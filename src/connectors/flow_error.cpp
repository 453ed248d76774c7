#include "connectors/flow_error.hpp"

#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/computer_word.hpp"

namespace connectors::flows {

std::string FlowError::debug() const {
  const char* name = "Config";
  switch (kind) {
    case Kind::Config: name = "Config"; break;
    case Kind::Oauth: name = "Oauth"; break;
    case Kind::Loopback: name = "Loopback"; break;
    case Kind::Exchange: name = "Exchange"; break;
    case Kind::Store: name = "Store"; break;
    case Kind::NotConnected: name = "NotConnected"; break;
  }
  return std::string(name) + "(" + tivra_base::dump_compact(tivra_base::Json(text)) + ")";
}

}  // namespace connectors::flows

namespace app_state {

std::string safe_connector_err(std::string_view label, const connectors::flows::FlowError& error) {
  using K = connectors::flows::FlowError::Kind;
  tivra_base::logf("[tivra-connector] {} flow failed: {}", label, error.debug());
  switch (error.kind) {
    case K::Config: return std::string(label) + " isn't set up on this " TIVRA_COMPUTER " yet.";
    case K::Oauth:
      if (error.text.find("state mismatch") != std::string::npos) return error.text;
      return "Sign-in couldn't be completed. Please try again.";
    case K::Loopback:
    case K::Exchange: return "Sign-in couldn't be completed. Please try again.";
    case K::Store: return "Couldn't save the connection. Please try again.";
    case K::NotConnected: return "The " + std::string(label) + " account " + error.text + " isn't connected.";
  }
  return "Sign-in couldn't be completed. Please try again.";
}

}  // namespace app_state
