#pragma once
// The tasks the relay handler starts for work that must not hold up the
// link: each owns what it needs, answers the phone once and logs its own
// failure; none reports back.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app_state/app_state.hpp"
#include "app_state/reply_permits.hpp"
#include "app_state/request_services.hpp"
#include "monitor/monitor.hpp"
#include "protocol/gh.hpp"
#include "tivra_base/json.hpp"
#include "xfer/reassembler.hpp"

namespace app_state {

// Who a worker answers and what it may use.
struct WorkerContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<const RequestServices> services;
  std::string from;             // the phone's routing key: every reply goes there
  std::string peer_pubkey_b64;  // the phone's X25519 key: every reply is sealed for it
};

// The texts answered for a failed agent run, for an unreadable request,
// for a request too large for one message, for a request that finds every
// reply permit taken, and for one that would wait on tmux while its share
// of the permits is taken.
inline constexpr const char* kChatFailedText = "[tivra] Claude failed; see desktop logs.";
inline constexpr const char* kPayloadParseFailed = "E_PAYLOAD_PARSE_FAILED";
inline constexpr const char* kPayloadTooLarge = "E_PAYLOAD_TOO_LARGE";
inline constexpr const char* kRepliesBusy = "busy: too many requests are being answered at once";
inline constexpr const char* kTmuxBusy = "tmux busy: too many terminal requests are waiting on tmux";

boost::asio::awaitable<void> chat_worker(WorkerContext ctx, std::string text, monitor::Permit permit);
boost::asio::awaitable<void> chat_refusal(WorkerContext ctx, std::string refusal);
boost::asio::awaitable<void> gh_worker(WorkerContext ctx, std::string req_id, protocol::GhOp op,
                                       monitor::Permit permit);
boost::asio::awaitable<void> gh_refusal(WorkerContext ctx, std::string req_id, std::string refusal);
// `tmux_share`: the share a request that waits on tmux holds besides its
// permit, given back with it.
boost::asio::awaitable<void> rpc_worker(WorkerContext ctx, std::string request_id, std::string method,
                                        tivra_base::Json params, ReplyPermit permit,
                                        std::optional<ReplyPermit> tmux_share);
boost::asio::awaitable<void> image_worker(WorkerContext ctx, xfer::CompletedXfer done);

// The error text an RpcError answers the phone with.
std::string rpc_error_reply_text(const rpc_engine::RpcError& error);

// Writes an uploaded image into the upload folder under a safe name; the
// rpc result object, or "image write failed: …".
std::expected<tivra_base::Json, std::string> store_uploaded_image(const xfer::CompletedXfer& done);

}  // namespace app_state
