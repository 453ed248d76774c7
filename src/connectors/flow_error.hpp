#pragma once
// The error of a connector sign-in flow, and the sentence of it that may
// be shown on the phone.
#include <string>
#include <string_view>

namespace connectors::flows {

struct FlowError {
  // NotConnected: the call named an account that is not connected (the
  // text is that account).
  enum class Kind { Config, Oauth, Loopback, Exchange, Store, NotConnected };
  Kind kind = Kind::Config;
  std::string text;
  const std::string& message() const { return text; }  // the display text
  std::string debug() const;                           // Kind("text")
};

inline FlowError config_error(std::string t) { return {FlowError::Kind::Config, std::move(t)}; }
inline FlowError oauth_error(std::string t) { return {FlowError::Kind::Oauth, std::move(t)}; }
inline FlowError loopback_error(std::string t) { return {FlowError::Kind::Loopback, std::move(t)}; }
inline FlowError exchange_error(std::string t) { return {FlowError::Kind::Exchange, std::move(t)}; }
inline FlowError store_error(std::string t) { return {FlowError::Kind::Store, std::move(t)}; }
inline FlowError not_connected_error(std::string account) { return {FlowError::Kind::NotConnected, std::move(account)}; }

inline constexpr std::string_view kStateMismatch = "OAuth state mismatch \u2014 please retry";

}  // namespace connectors::flows

namespace app_state {
// Writes "[tivra-connector] <label> flow failed: <debug>" to standard error
// and gives the phone's sentence for the error's kind.
std::string safe_connector_err(std::string_view label, const connectors::flows::FlowError& error);
}  // namespace app_state
