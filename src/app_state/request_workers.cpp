#include "app_state/request_workers.hpp"

#include <optional>

#include "app_state/capture_compress.hpp"
#include "app_state/paths.hpp"
#include "app_state/payload_text.hpp"
#include "app_state/relay_send.hpp"
#include "pair_store/database.hpp"
#include "protocol/sealed_payload.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace app_state {
namespace asio = boost::asio;
using Json = tivra_base::Json;

namespace {

std::optional<std::string> meta_text(const Json& meta, const char* key) {
  if (!meta.is_object()) return std::nullopt;
  auto it = meta.find(key);
  if (it == meta.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The phone's files land in a folder of this user's alone. At the default
// place a symlink or a folder of someone else is refused, so a link planted
// there cannot steer the phone's upload elsewhere; a folder named in
// TIVRA_UPLOAD_DIR is the user's own choice and is only created when
// missing.
std::expected<void, tivra_base::FileError> prepare_upload_dir(const std::filesystem::path& dir) {
  if (tivra_base::env_get("TIVRA_UPLOAD_DIR")) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
  }
  return tivra_base::ensure_private_dir(dir);
}

}  // namespace

std::string rpc_error_reply_text(const rpc_engine::RpcError& error) {
  if (error.kind == rpc_engine::RpcError::Kind::MethodNotSupported) return "E_RPC_METHOD_NOT_SUPPORTED:" + error.text;
  return error.text;
}

asio::awaitable<void> chat_worker(WorkerContext ctx, std::string text, monitor::Permit permit) {
  auto answer = co_await ctx.services->chat(std::move(text));
  std::string reply;
  if (answer) {
    reply = std::move(*answer);
  } else {
    tivra_base::logf("[tivra-relay] claude one_shot failed: {}", answer.error());
    reply = kChatFailedText;
  }
  if (auto sent = send_chat_response(*ctx.state, ctx.from, ctx.peer_pubkey_b64, std::move(reply)); !sent)
    tivra_base::logf("[tivra-relay] send chat-response: {}", sent.error());
  (void)permit;  // given back when this task ends
}

asio::awaitable<void> chat_refusal(WorkerContext ctx, std::string refusal) {
  if (auto sent = send_chat_response(*ctx.state, ctx.from, ctx.peer_pubkey_b64, std::move(refusal)); !sent)
    tivra_base::logf("[tivra-relay] send chat-refusal: {}", sent.error());
  co_return;
}

asio::awaitable<void> gh_worker(WorkerContext ctx, std::string req_id, protocol::GhOp op, monitor::Permit permit) {
  protocol::GhResult result = co_await ctx.services->gh_op(*ctx.state, ctx.from, std::move(op));
  if (auto sent = send_gh_response(*ctx.state, ctx.from, ctx.peer_pubkey_b64, std::move(req_id), std::move(result));
      !sent)
    tivra_base::logf("[tivra-relay] send gh-response: {}", sent.error());
  (void)permit;
}

asio::awaitable<void> gh_refusal(WorkerContext ctx, std::string req_id, std::string refusal) {
  if (auto sent = send_gh_response(*ctx.state, ctx.from, ctx.peer_pubkey_b64, std::move(req_id),
                                   protocol::GhResult::err(std::move(refusal)));
      !sent)
    tivra_base::logf("[tivra-relay] send gh-refusal: {}", sent.error());
  co_return;
}

asio::awaitable<void> rpc_worker(WorkerContext ctx, std::string request_id, std::string method, Json params,
                                 ReplyPermit permit, std::optional<ReplyPermit> tmux_share) {
  const std::string pair_id = pair_store::pair_id_for(ctx.from, ctx.state->keypair.ed25519_public_b64);
  const std::string method_shown = tivra_base::clip_log_text(method);
  std::optional<Json> result;
  std::optional<std::string> error;
  auto take_rpc = [&](RequestServices::RpcResult outcome) {
    if (outcome) {
      result = std::move(*outcome);
      return;
    }
    // An unknown method is the phone's business; only a failure of a known
    // one is worth a line.
    if (outcome.error().kind != rpc_engine::RpcError::Kind::MethodNotSupported)
      tivra_base::logf("[tivra-relay] rpc {} error: {}", method_shown, tivra_base::clip_log_text(outcome.error().text));
    error = rpc_error_reply_text(outcome.error());
  };

  if (method.size() >= 10 && method.starts_with("connector.")) {
    auto outcome = co_await ctx.services->connector_rpc(*ctx.state, ctx.from, method, std::move(params));
    if (outcome) result = std::move(*outcome);
    else error = std::move(outcome.error());
  } else if (method == "terminal.toDoc") {
    take_rpc(co_await ctx.services->terminal_to_doc(*ctx.state, ctx.from, std::move(params)));
  } else if (method == "settings.modes") {
    result = ctx.services->settings_modes(*ctx.state, pair_id);
  } else {
    take_rpc(co_await ctx.services->dispatch(*ctx.state, method, pair_id, std::move(params)));
  }

  tivra_base::logf("[tivra-relay] rpc-request request_id={} {}", tivra_base::clip_log_text(request_id),
                   format_rpc_result_summary(method_shown, result ? &*result : nullptr, error));
  if (result) maybe_compress_capture(method, *result);
  protocol::SealedPayload response{protocol::SealedPayload::RpcResponse{request_id, std::move(result), std::move(error)}};
  if (auto sent = send_rpc_response(*ctx.state, ctx.from, ctx.peer_pubkey_b64, response); !sent)
    tivra_base::logf("[tivra-relay] send rpc-response ({}) failed: {}", method_shown, sent.error());
  (void)permit;
  (void)tmux_share;
}

std::expected<Json, std::string> store_uploaded_image(const xfer::CompletedXfer& done) {
  const std::optional<std::string> filename = meta_text(done.meta, "filename");
  const std::string name = safe_upload_filename(filename ? std::optional<std::string_view>(*filename) : std::nullopt);
  const std::filesystem::path dir = upload_dir();
  if (auto made = prepare_upload_dir(dir); !made)
    return std::unexpected("image write failed: create upload dir: " + made.error().message());
  const std::filesystem::path path = dir / name;
  // The phone's files are the user's own: readable by this user only.
  if (auto written = tivra_base::atomic_write_file(path, done.bytes, 0600); !written)
    return std::unexpected("image write failed: write image: " + written.error().message());
  Json mime = nullptr;
  if (auto m = meta_text(done.meta, "mime")) mime = *m;
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = tivra_base::utf8::lossy_decode(path.string());
  out["bytes"] = done.bytes.size();
  out["mime"] = std::move(mime);
  return out;
}

asio::awaitable<void> image_worker(WorkerContext ctx, xfer::CompletedXfer done) {
  const std::optional<std::string> request_id = meta_text(done.meta, "request_id");
  auto stored = store_uploaded_image(done);
  const std::string xfer_shown = tivra_base::clip_log_text(done.xfer_id);
  if (stored) tivra_base::logf("[tivra-relay] image xfer {} written ({} bytes)", xfer_shown, done.bytes.size());
  else tivra_base::logf("[tivra-relay] image xfer {}: {}", xfer_shown, stored.error());
  if (!request_id) co_return;

  protocol::SealedPayload::RpcResponse response{*request_id, std::nullopt, std::nullopt};
  if (stored) response.result = std::move(*stored);
  else response.error = std::move(stored.error());
  if (auto sent = send_reliable(*ctx.state, ctx.from, ctx.peer_pubkey_b64, protocol::SealedPayload{std::move(response)});
      !sent)
    tivra_base::logf("[tivra-relay] send image rpc-response failed: {}", sent.error());
}

}  // namespace app_state
