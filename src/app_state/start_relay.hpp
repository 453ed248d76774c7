#pragma once
// Starting the relay link on the runtime that awaits it.
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace app_state {

// With an empty relay-handle slot: starts the relay link to
// default_relay_url() with the identity and stores its handle, then starts
// the resend ticker; with a filled slot: nothing. Returns without waiting
// for the link to connect; the error is a text for the caller's log line.
boost::asio::awaitable<std::expected<void, std::string>> start_relay();

}  // namespace app_state
