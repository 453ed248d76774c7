#pragma once
// The phone's dashboards: every "metrics." method and "decisions.feed"
// enter through `dispatch`, which picks the report and runs it off the
// relay runtime's threads.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "rpc_engine/rpc_error.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::metrics {

using Json = tivra_base::Json;
using ReportResult = std::expected<Json, RpcError>;

// Worst of the colours "green" < "amber" < "red"; nothing is skipped, any
// other text ranks as green; an empty list is "green".
std::string rollup(std::span<const std::optional<std::string>> colours);

// The fixed answer of a metric this installation does not offer.
Json not_available(std::string_view metric);

// Serves one method of the table with its params; every report runs on
// `blocking` (the blocking-work pool) and is awaited to its end.
boost::asio::awaitable<ReportResult> dispatch(std::string method, Json params,
                                              boost::asio::any_io_executor blocking);

}  // namespace rpc_engine::metrics
