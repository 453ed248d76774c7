#pragma once
// The task that owns the relay websocket: challenge, signed hello,
// hello-ack, then frames both ways with keep-alive pings and a watchdog,
// and back-off with jitter after every failure. It ends only when the URL is
// unusable or when every handle is gone.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "relay/handle.hpp"
#include "relay/handler.hpp"
#include "relay/link_identity.hpp"
#include "relay/settings.hpp"

namespace relay {

boost::asio::awaitable<void> connect_loop(std::string url, LinkIdentity identity,
                                          std::shared_ptr<RelayHandler> handler,
                                          std::shared_ptr<LinkShared> shared, LinkSettings settings);

}  // namespace relay
