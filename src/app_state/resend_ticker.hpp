#pragma once
// The resend ticker: every period, sends each unacknowledged reliable
// envelope again (byte for byte) and drops those past the attempt or age
// limit.
#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "app_state/app_state.hpp"

namespace app_state {

inline constexpr std::chrono::milliseconds kResendPeriod{2000};

// One pass at `now_secs`. Without a relay handle nothing is resent or
// counted; gives whether a pass ran.
bool resend_ticker_pass(AppState& state, std::uint64_t now_secs);

// Starts the endless ticker task on `executor`; the first pass comes one
// period after the start.
void spawn_resend_ticker(std::shared_ptr<AppState> state, boost::asio::any_io_executor executor,
                         std::chrono::milliseconds period = kResendPeriod);

}  // namespace app_state
