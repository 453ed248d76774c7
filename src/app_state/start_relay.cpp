#include "app_state/start_relay.hpp"

#include <boost/asio/this_coro.hpp>

#include "app_state/incoming_handler.hpp"
#include "app_state/relay_config.hpp"
#include "app_state/resend_ticker.hpp"
#include "relay/handle.hpp"
#include "relay/spawn.hpp"

namespace app_state {
namespace asio = boost::asio;

bool start_relay_for(const std::shared_ptr<AppState>& state, asio::any_io_executor executor,
                     RelayStartOptions options) {
  // The relay thread, the setup hook and the window may all start the link
  // at once; without this lock two of them could each make a link and a
  // resend ticker.
  std::lock_guard start_lock(state->relay_start_mutex);
  if (state->relay_handle.get()) return false;

  std::string url = options.url.empty() ? default_relay_url() : std::move(options.url);
  auto services = options.services ? std::move(options.services) : installed_request_services();
  crypto::KeyPair identity = state->keypair;
  auto handler = std::make_shared<IncomingHandler>(state, std::move(services), executor);
  relay::LinkIdentity link_identity{
      identity.ed25519_public_b64,
      [identity](std::string_view challenge) -> std::expected<std::string, std::string> {
        auto signed_text = identity.sign_challenge(challenge);
        if (!signed_text) return std::unexpected(signed_text.error().message());
        return std::move(*signed_text);
      },
  };
  relay::RelayHandle handle =
      relay::spawn(executor, std::move(url), std::move(link_identity), std::move(handler), std::move(options.link));
  state->relay_handle.set(std::make_shared<relay::RelayHandle>(std::move(handle)));
  spawn_resend_ticker(state, executor, options.resend_period);
  return true;
}

asio::awaitable<std::expected<void, std::string>> start_relay() {
  auto executor = co_await asio::this_coro::executor;
  start_relay_for(STATE.get(), executor);
  co_return std::expected<void, std::string>{};
}

}  // namespace app_state
