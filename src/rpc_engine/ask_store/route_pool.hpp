#pragma once
// The threads that run the card server's routes, for the loopback listener
// and for the phone's ask methods alike. No other work runs on them: the
// hook's claims and posts never wait behind a report, a title job or
// anything else slow that the desktop does.
#include <cstddef>

#include <boost/asio/any_io_executor.hpp>

namespace rpc_engine::ask_store::server {

// Every connection the listener admits (its cap) plus every phone request
// that can be in flight (the reply permits) has a thread of its own, so a
// route never waits for another route's thread. Threads start as routes
// need them and the extra ones end after 10 s without work.
std::size_t route_pool_threads();

// Built on first use; it lives as long as the process.
boost::asio::any_io_executor route_executor();

}  // namespace rpc_engine::ask_store::server
