#include "app_state/resend_ticker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "outbound_resend/outbound_resend.hpp"
#include "relay/handle.hpp"

namespace app_state {
namespace asio = boost::asio;

bool resend_ticker_pass(AppState& state, std::uint64_t now_secs) {
  if (!state.outbound_resend || state.outbound_resend->size() == 0) return false;
  auto handle = state.relay_handle.get();
  if (!handle) return false;
  relay::RelayHandle copy = *handle;
  handle.reset();
  outbound_resend::resend_pass(*state.outbound_resend, now_secs,
                               [&copy](const std::string& wire) { copy.send_raw(wire); });
  return true;
}

void spawn_resend_ticker(std::shared_ptr<AppState> state, asio::any_io_executor executor,
                         std::chrono::milliseconds period) {
  asio::co_spawn(
      executor,
      [state = std::move(state), period]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
          timer.expires_after(period);
          boost::system::error_code ec;
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          if (ec == asio::error::operation_aborted) co_return;
          resend_ticker_pass(*state, outbound_resend::unix_secs_now());
        }
      },
      asio::detached);
}

}  // namespace app_state
