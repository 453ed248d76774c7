#pragma once
// Keeps the card server up: probes the port for a server of this user's
// that already answers (an older copy of the program), builds the server,
// serves, and
// retries failures with fixed waits and a fixed number of attempts; when it
// gives up it says so in the persistence log and leaves a dead sentinel.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace rpc_engine::persist {

struct SupervisorTimings {
  std::chrono::milliseconds store_retry{2'000};      // after a store failure or another serve failure
  std::chrono::milliseconds port_retry{10'000};      // after "address in use"
  std::chrono::milliseconds incumbent_poll{30'000};  // while another process answers on the port
  std::chrono::milliseconds probe_step{500};         // each of the probe's connect, send, read
};

inline constexpr unsigned kSupervisorAttempts = 3;

// One built server, ready to serve on a port; returns when serving ends
// (the bind's or an accept's error; no error for a clean stop).
using ServeOnPort = std::function<boost::asio::awaitable<boost::system::error_code>(std::uint16_t port)>;
// Builds the server for one attempt, or gives the store error's text.
using BuildCardServer = std::function<std::expected<ServeOnPort, std::string>()>;
// Where the supervisor's lines go (level "INFO", "WARN" or "ERROR").
using SupervisorLog = std::function<void(std::string_view level, std::string_view message)>;

// The supervisor loop. Returns after giving up (ERROR line and sentinel) or
// after a clean stop of the server.
boost::asio::awaitable<void> supervise_card_server(std::string db_path_text, std::uint16_t port,
                                                   BuildCardServer build, SupervisorLog log,
                                                   SupervisorTimings timings = {});

// What answers on 127.0.0.1:port. A listener whose socket is not this
// user's is never asked anything and never trusted: another account could
// otherwise hold the port with a server that says every claim is approved.
struct PortProbe {
  enum class Kind {
    Silent,   // nothing answers GET /health with 200 in time
    Ours,     // this user's server answers GET /health with 200
    Foreign,  // the socket there is another account's, or its owner cannot be told
  };
  Kind kind = Kind::Silent;
  std::string why;  // for Foreign: what the owner lookup said
};
boost::asio::awaitable<PortProbe> probe_card_server_port(std::uint16_t port, std::chrono::milliseconds step);

// True when this user's server on 127.0.0.1:port answers GET /health with
// a status line starting "HTTP/1.1 200" or "HTTP/1.0 200" within the step
// limits.
boost::asio::awaitable<bool> health_probe_200(std::uint16_t port,
                                              std::chrono::milliseconds step = std::chrono::milliseconds(500));

// "card server gave up at <iso time>\n" written whole to
// TIVRA_CARDSERVER_DEAD_FILE, else $HOME/.claude/tivra-cardserver-dead;
// nothing without either. Every failure is ignored.
void write_cardserver_dead_sentinel();

}  // namespace rpc_engine::persist
