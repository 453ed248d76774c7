#include "app_state/start_relay.hpp"

#include <memory>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "app_state/app_state.hpp"
#include "app_state/relay_config.hpp"
#include "relay/handle.hpp"
#include "relay/spawn.hpp"
#include "tivra_base/log.hpp"

namespace app_state {
namespace {

// Until the incoming-envelope handler is part of this program, what the
// phone sends is noted and dropped; acknowledgements need no answer.
class DroppingHandler final : public relay::RelayHandler {
 public:
  boost::asio::awaitable<void> on_envelope(protocol::Envelope envelope) override {
    tivra_base::log_line("[tivra-relay] envelope dropped: no incoming handler (from " +
                         envelope.from.value_or("<none>") + ")");
    co_return;
  }
  boost::asio::awaitable<void> on_relay_ack(std::string_view, std::string_view) override { co_return; }
};

// Held across the whole start so two overlapping starts cannot both spawn
// a link; spawning does not wait, so the hold is short.
std::mutex g_start_mutex;

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> start_relay() {
  auto executor = co_await boost::asio::this_coro::executor;
  std::lock_guard lock(g_start_mutex);
  const auto& state = STATE.get();
  if (state->relay_handle.get()) co_return std::expected<void, std::string>{};
  auto handle = relay::spawn(executor, default_relay_url(), state->keypair, std::make_shared<DroppingHandler>());
  state->relay_handle.set(std::make_shared<relay::RelayHandle>(std::move(handle)));
  co_return std::expected<void, std::string>{};
}

}  // namespace app_state
