#pragma once
// Starting the relay link once per process: the incoming handler, the link
// itself and the resend ticker, with the handle stored in the state's slot.
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app_state/app_state.hpp"
#include "app_state/request_services.hpp"
#include "relay/settings.hpp"

namespace app_state {

struct RelayStartOptions {
  std::string url;                                    // empty: default_relay_url()
  std::shared_ptr<const RequestServices> services;    // null: installed_request_services()
  relay::LinkSettings link;
  std::chrono::milliseconds resend_period = std::chrono::milliseconds(2000);
};

// With an empty relay-handle slot: starts the relay link with the identity
// and stores its handle, then starts the resend ticker, all on `executor`;
// with a filled slot: nothing. Starts that overlap are serialised, so one
// link and one ticker run. Never waits for the link to connect. Gives
// whether this call started the link.
bool start_relay_for(const std::shared_ptr<AppState>& state, boost::asio::any_io_executor executor,
                     RelayStartOptions options = {});

// start_relay_for on the process-wide state and the awaiting task's
// executor. The error is a text for the caller's log line (never produced).
boost::asio::awaitable<std::expected<void, std::string>> start_relay();

}  // namespace app_state
