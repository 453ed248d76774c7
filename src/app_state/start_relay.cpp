#include "app_state/start_relay.hpp"

#include "app_state/app_state.hpp"
#include "app_state/relay_config.hpp"
#include "tivra_base/log.hpp"

namespace app_state {

// The relay link itself is not part of this program yet: the start only
// reports what it would connect to, and succeeds.
boost::asio::awaitable<std::expected<void, std::string>> start_relay() {
  if (STATE->relay_handle.get()) co_return std::expected<void, std::string>{};
  tivra_base::log_line("[tivra-relay] relay link not built in; start_relay skipped (relay " + default_relay_url() + ")");
  co_return std::expected<void, std::string>{};
}

}  // namespace app_state
