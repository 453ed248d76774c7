#include "app_state/incoming_handler.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app_state/payload_text.hpp"
#include "app_state/relay_send.hpp"
#include "app_state/reply_permits.hpp"
#include "crypto/base64.hpp"
#include "crypto/sealing.hpp"
#include "keystore/keystore.hpp"
#include "mid_dedup/mid_dedup.hpp"
#include "outbound_resend/outbound_resend.hpp"
#include "pair_store/database.hpp"
#include "relay/handle.hpp"
#include "rpc_engine/router/router.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"
#include "xfer/reassembler.hpp"

namespace app_state {
namespace asio = boost::asio;
using tivra_base::clip_log_text;
using tivra_base::utf8::take_chars;

namespace {

// A message id of 1 to 64 bytes is recorded and acknowledged; any other is
// neither.
bool has_acknowledgeable_mid(const protocol::Envelope& envelope) {
  return envelope.mid && !envelope.mid->empty() && envelope.mid->size() <= kMaxMidBytes;
}

}  // namespace

IncomingHandler::IncomingHandler(std::shared_ptr<AppState> state, std::shared_ptr<const RequestServices> services,
                                 asio::any_io_executor workers, MonotonicClock clock)
    : state_(std::move(state)),
      services_(std::move(services)),
      workers_(std::move(workers)),
      clock_(clock ? std::move(clock) : MonotonicClock([] { return std::chrono::steady_clock::now(); })) {}

WorkerContext IncomingHandler::worker_context(const std::string& from, const std::string& peer_pubkey_b64) const {
  return WorkerContext{state_, services_, from, peer_pubkey_b64};
}

asio::awaitable<void> IncomingHandler::on_envelope(protocol::Envelope envelope) {
  if (envelope.unsealed) co_await handle_unsealed(std::move(envelope));
  else co_await handle_sealed(std::move(envelope));
}

asio::awaitable<void> IncomingHandler::on_relay_ack(std::string_view mid, std::string_view hop) {
  if (state_->outbound_resend && state_->outbound_resend->ack(mid, hop))
    tivra_base::logf("[tivra-relay] reply peer-acked, released from resend buffer mid={}…", take_chars(mid, 8));
  co_return;
}

void IncomingHandler::send_peer_ack(std::string_view to, std::string_view mid) const {
  auto handle = state_->relay_handle.get();
  if (!handle) {
    tivra_base::log_line("[tivra-relay] send_peer_ack FAIL: relay handle missing (not started?)");
    return;
  }
  handle->send_peer_ack(to, mid);
}

asio::awaitable<void> IncomingHandler::handle_unsealed(protocol::Envelope envelope) {
  if (!envelope.from) {
    tivra_base::log_line("[tivra-relay] drop unsealed envelope: missing relay-supplied `from`");
    co_return;
  }
  auto body = crypto::b64::decode(envelope.ciphertext_b64);
  if (!body) {
    tivra_base::logf("[tivra-relay] drop unsealed envelope: bad ciphertext_b64: {}", body.error());
    co_return;
  }
  if (body->size() > kMaxBodyBytes) {
    tivra_base::logf("[tivra-relay] drop unsealed envelope: body too large ({} > {})", body->size(), kMaxBodyBytes);
    co_return;
  }
  auto payload = protocol::read_sealed_payload(*body);
  if (!payload) {
    tivra_base::logf("[tivra-relay] drop unsealed envelope: body is not a valid SealedPayload ({})",
                     clip_log_text(payload.error().message()));
    co_return;
  }
  auto* init = std::get_if<protocol::SealedPayload::PairInit>(&payload->kind);
  if (!init) {
    tivra_base::logf("[tivra-relay] drop unsealed non-pair-init payload: {}", clip_log_text(payload->debug_text()));
    co_return;
  }
  co_await answer_pair_init(*init, *envelope.from);
}

asio::awaitable<void> IncomingHandler::handle_sealed(protocol::Envelope envelope) {
  if (envelope.nonce_b64.size() > kMaxNonceB64Chars) {
    tivra_base::logf("[tivra-relay] drop sealed envelope: nonce_b64 too long ({} > {})", envelope.nonce_b64.size(),
                     kMaxNonceB64Chars);
    co_return;
  }
  if (envelope.ciphertext_b64.empty()) {
    tivra_base::log_line("[tivra-relay] drop sealed envelope: empty ciphertext_b64");
    co_return;
  }
  if (!envelope.from) {
    tivra_base::log_line("[tivra-relay] drop sealed envelope: missing relay-supplied `from`");
    co_return;
  }
  const std::string from = *envelope.from;

  auto peer = keystore::load_peer();
  if (!peer) {
    tivra_base::logf("[tivra-relay] load_peer failed: {}", peer.error().message());
    co_return;
  }
  if (!peer->peer_pubkey_b64) {
    tivra_base::log_line("[tivra-relay] drop sealed envelope: not paired yet");
    co_await emit_pair_required(from);
    co_return;
  }
  if (peer->peer_routing_pubkey_b64 && *peer->peer_routing_pubkey_b64 != from) {
    tivra_base::logf("[tivra-relay] drop sealed envelope: from mismatch (have {}, got {})",
                     *peer->peer_routing_pubkey_b64, clip_log_text(from));
    // The phone itself behind a new routing key: its pair-init may then
    // move the routing without the QR code.
    const bool proven = sealed_by_phone(*peer->peer_pubkey_b64, envelope);
    if (proven) note_routing_proof(from);
    co_await emit_pair_required(from, proven);
    co_return;
  }
  const std::string peer_pubkey_b64 = *peer->peer_pubkey_b64;

  std::string plaintext;
  {
    auto secret = state_->keypair.secret();
    if (!secret) {
      tivra_base::logf("[tivra-relay] decode our secret: {}", secret.error().message());
      co_return;
    }
    auto peer_public = crypto::decode_public(peer_pubkey_b64);
    if (!peer_public) {
      tivra_base::logf("[tivra-relay] decode peer box pubkey: {}", peer_public.error().message());
      co_return;
    }
    auto opened = crypto::box_open(*secret, *peer_public, envelope.nonce_b64, envelope.ciphertext_b64);
    if (!opened) {
      tivra_base::logf("[tivra-relay] box_open failed: {}", opened.error().message());
      co_return;
    }
    plaintext = std::move(*opened);
  }
  // The phone never seals two messages with one nonce: a nonce opened
  // before, however long ago while this phone is paired, is a copy,
  // whatever its message id says (or lacks). The record may by rare chance
  // take a new nonce for an opened one, so a copy is acknowledged only when
  // it is surely one: its message id is among those acted on. Anything else
  // is dropped unacknowledged, and the phone sends it again.
  if (!first_sight_of_nonce(peer_pubkey_b64, envelope)) {
    const bool known = has_acknowledgeable_mid(envelope) && state_->mid_dedup &&
                       state_->mid_dedup->seen_before(from, *envelope.mid);
    if (known) send_peer_ack(from, *envelope.mid);
    tivra_base::logf("[tivra-relay] drop sealed envelope: replay (nonce already opened) peer={}… nonce={}{}",
                     take_chars(from, 8), take_chars(envelope.nonce_b64, 8),
                     known ? " — a copy of a message already handled: re-acked, not dispatched"
                           : " — not acknowledged, not dispatched");
    co_return;
  }
  // A record without a routing key takes any sender; this one just showed
  // it holds the phone's key.
  if (!peer->peer_routing_pubkey_b64) note_routing_proof(from);

  if (plaintext.size() > kMaxBodyBytes) {
    tivra_base::logf("[tivra-relay] drop sealed envelope: plaintext too large ({} > {})", plaintext.size(),
                     kMaxBodyBytes);
    refuse_unreadable_request(plaintext, kPayloadTooLarge, from, peer_pubkey_b64);
    co_return;
  }

  auto payload = protocol::read_sealed_payload(plaintext);
  if (!payload) {
    handle_parse_failure(plaintext, payload.error().message(), from, peer_pubkey_b64);
    co_return;
  }

  if (has_acknowledgeable_mid(envelope)) {
    const std::string& mid = *envelope.mid;
    const bool duplicate = state_->mid_dedup && state_->mid_dedup->check_and_record(from, mid);
    send_peer_ack(from, mid);
    if (duplicate) {
      tivra_base::logf("[tivra-relay] inbound duplicate suppressed peer={}… mid={}… — re-acked, not dispatched",
                       take_chars(from, 8), take_chars(mid, 8));
      co_return;
    }
  }

  co_await route(std::move(*payload), from, peer_pubkey_b64);
}

bool IncomingHandler::first_sight_of_nonce(const std::string& peer_pubkey_b64, const protocol::Envelope& envelope) {
  if (!state_->pair_store) return true;
  auto fresh = state_->pair_store->record_envelope_nonce(peer_pubkey_b64, envelope.nonce_b64,
                                                         static_cast<std::int64_t>(outbound_resend::unix_secs_now()));
  if (!fresh) {
    // The in-memory message-id record still stops plain resends.
    tivra_base::logf("[tivra-relay] replay record unavailable ({}); envelope handled", fresh.error().message());
    return true;
  }
  return *fresh;
}

bool IncomingHandler::sealed_by_phone(const std::string& peer_pubkey_b64, const protocol::Envelope& envelope) {
  auto secret = state_->keypair.secret();
  auto peer_public = crypto::decode_public(peer_pubkey_b64);
  if (!secret || !peer_public) return false;
  if (!crypto::box_open(*secret, *peer_public, envelope.nonce_b64, envelope.ciphertext_b64)) return false;
  // A copy of an envelope the phone sent before proves nothing about who
  // sends it now.
  if (state_->pair_store) {
    auto seen = state_->pair_store->envelope_nonce_seen(peer_pubkey_b64, envelope.nonce_b64);
    if (!seen || *seen) return false;
  }
  return true;
}

void IncomingHandler::note_routing_proof(const std::string& from) {
  const auto now = clock_();
  std::lock_guard lock(proof_mutex_);
  std::erase_if(routing_proofs_, [now](const auto& item) { return now - item.second >= kRoutingProofLifetime; });
  if (routing_proofs_.size() >= kRoutingProofCap && !routing_proofs_.contains(from)) routing_proofs_.clear();
  if (!routing_proofs_.contains(from))
    tivra_base::logf("[tivra-relay] sealed message from routing key {} opens with the paired phone's key",
                     clip_log_text(from));
  routing_proofs_[from] = now;
}

bool IncomingHandler::take_routing_proof(std::string_view from) {
  const auto now = clock_();
  std::lock_guard lock(proof_mutex_);
  auto it = routing_proofs_.find(std::string(from));
  if (it == routing_proofs_.end()) return false;
  const bool fresh = now - it->second < kRoutingProofLifetime;
  routing_proofs_.erase(it);
  return fresh;
}

void IncomingHandler::handle_parse_failure(std::string_view plaintext, const std::string& payload_error,
                                           const std::string& from, const std::string& peer_pubkey_b64) {
  auto hint = parse_recovery_hint(plaintext);
  if (!hint) {
    tivra_base::logf("[tivra-relay] E_PLAINTEXT_NOT_JSON plaintext_len={} payload_err={} json_err={}",
                     plaintext.size(), sanitise_log(payload_error), sanitise_log(hint.error()));
    return;
  }
  tivra_base::logf("[tivra-relay] E_PAYLOAD_PARSE_FAILED type={} request_id={} plaintext_len={} detail={}",
                   sanitise_log(hint->kind), sanitise_log(hint->request_id), plaintext.size(),
                   sanitise_log(payload_error));
  if (hint->kind == "rpc-request" && !hint->request_id.empty())
    answer_rpc_error(from, peer_pubkey_b64, std::move(hint->request_id), kPayloadParseFailed);
}

void IncomingHandler::refuse_unreadable_request(std::string_view plaintext, std::string_view error,
                                                const std::string& from, const std::string& peer_pubkey_b64) {
  auto hint = parse_recovery_hint(plaintext);
  // An id the phone made is short; one that would not fit in a message of
  // its own is not sent back.
  if (!hint || hint->kind != "rpc-request" || hint->request_id.empty() || hint->request_id.size() > kMaxBodyBytes)
    return;
  tivra_base::logf("[tivra-relay] refuse rpc-request request_id={}: {}", take_chars(hint->request_id, 8), error);
  answer_rpc_error(from, peer_pubkey_b64, std::move(hint->request_id), error);
}

// Sealing and queueing one short reply is quick work, done here: it takes
// no reply permit, so it is sent even when every permit is taken.
void IncomingHandler::answer_rpc_error(const std::string& from, const std::string& peer_pubkey_b64,
                                       std::string request_id, std::string_view error) {
  protocol::SealedPayload reply{
      protocol::SealedPayload::RpcResponse{std::move(request_id), std::nullopt, std::string(error)}};
  if (auto sent = send_rpc_response(*state_, from, peer_pubkey_b64, reply); !sent)
    tivra_base::logf("[tivra-relay] send error rpc-response ({}) failed: {}", error, sent.error());
}

void IncomingHandler::finish_transfer(xfer::CompletedXfer done, const std::string& from,
                                      const std::string& peer_pubkey_b64) {
  if (done.kind == "image") {
    asio::co_spawn(workers_, image_worker(worker_context(from, peer_pubkey_b64), std::move(done)), asio::detached);
    return;
  }
  tivra_base::logf("[tivra-relay] xfer complete kind={} ({} bytes) — no inbound consumer, dropped",
                   clip_log_text(done.kind.value_or("")), done.bytes.size());
}

asio::awaitable<void> IncomingHandler::route(protocol::SealedPayload payload, const std::string& from,
                                             const std::string& peer_pubkey_b64) {
  using P = protocol::SealedPayload;
  auto pair_id = [&] { return pair_store::pair_id_for(from, state_->keypair.ed25519_public_b64); };

  if (std::holds_alternative<P::PairInit>(payload.kind)) {
    tivra_base::log_line("[tivra-relay] drop sealed pair-init: pair-init must be unsealed");
  } else if (std::holds_alternative<P::PairAck>(payload.kind)) {
    tivra_base::log_line("[tivra-relay] drop sealed pair-ack: desktop is sender, not receiver");
  } else if (std::holds_alternative<P::ChatResponse>(payload.kind)) {
    tivra_base::log_line("[tivra-relay] drop sealed chat-response: desktop is responder, not requester");
  } else if (std::holds_alternative<P::GhResponse>(payload.kind)) {
    tivra_base::log_line("[tivra-relay] drop sealed gh-response: desktop is responder, not requester");
  } else if (auto* r = std::get_if<P::RpcResponse>(&payload.kind)) {
    tivra_base::logf("[tivra-relay] drop sealed rpc-response: desktop is responder, not requester (request_id={})",
                     take_chars(r->request_id, 8));
  } else if (auto* chat = std::get_if<P::ChatRequest>(&payload.kind)) {
    auto admitted = state_->monitor.try_acquire(pair_id(), monitor::OpKind::Chat);
    if (!admitted) {
      std::string refusal = admitted.error().message();
      tivra_base::logf("[tivra-relay] chat-request refused: {}", refusal);
      asio::co_spawn(workers_, chat_refusal(worker_context(from, peer_pubkey_b64), std::move(refusal)),
                     asio::detached);
    } else {
      asio::co_spawn(workers_,
                     chat_worker(worker_context(from, peer_pubkey_b64), std::move(chat->text), std::move(*admitted)),
                     asio::detached);
    }
  } else if (auto* gh = std::get_if<P::GhRequest>(&payload.kind)) {
    auto admitted = state_->monitor.try_acquire(pair_id(), monitor::OpKind::Gh);
    if (!admitted) {
      std::string refusal = admitted.error().message();
      tivra_base::logf("[tivra-relay] gh-request refused: {}", refusal);
      asio::co_spawn(workers_,
                     gh_refusal(worker_context(from, peer_pubkey_b64), std::move(gh->req_id), std::move(refusal)),
                     asio::detached);
    } else {
      asio::co_spawn(workers_,
                     gh_worker(worker_context(from, peer_pubkey_b64), std::move(gh->req_id), std::move(gh->op),
                               std::move(*admitted)),
                     asio::detached);
    }
  } else if (auto* set_mode = std::get_if<P::SetMode>(&payload.kind)) {
    handle_set_mode(*set_mode, pair_id());
  } else if (auto* rpc = std::get_if<P::RpcRequest>(&payload.kind)) {
    const std::string method_shown = clip_log_text(rpc->method);
    tivra_base::logf("[tivra-relay] rpc-request method={} request_id={} -> dispatch", method_shown,
                     take_chars(rpc->request_id, 8));
    // Past its share, a request that would wait on tmux is answered at
    // once, here: it takes no reply permit, so the other methods keep theirs.
    const bool waits_on_tmux = rpc_engine::waits_on_tmux(rpc->method);
    std::optional<ReplyPermit> tmux_share =
        waits_on_tmux ? ReplyPermit::try_take(TMUX_REPLY_PERMITS) : std::optional<ReplyPermit>();
    if (waits_on_tmux && !tmux_share) {
      tivra_base::logf("[tivra-relay] refuse rpc-request ({}): tmux busy (cap={})", method_shown,
                       TMUX_REPLY_PERMIT_COUNT);
      answer_rpc_error(from, peer_pubkey_b64, std::move(rpc->request_id), kTmuxBusy);
      co_return;
    }
    auto permit = ReplyPermit::try_take();
    if (!permit) {
      tivra_base::logf("[tivra-relay] refuse rpc-request ({}): spawn pool saturated (cap={})", method_shown,
                       REPLY_SPAWN_PERMIT_COUNT);
      answer_rpc_error(from, peer_pubkey_b64, std::move(rpc->request_id), kRepliesBusy);
      co_return;
    }
    asio::co_spawn(workers_,
                   rpc_worker(worker_context(from, peer_pubkey_b64), std::move(rpc->request_id),
                              std::move(rpc->method), std::move(rpc->params), std::move(*permit),
                              std::move(tmux_share)),
                   asio::detached);
  } else if (auto* begin = std::get_if<P::XferBegin>(&payload.kind)) {
    if (!state_->xfer_reassembler) co_return;
    auto accepted = state_->xfer_reassembler->on_begin(begin->xfer_id, begin->kind, begin->total_chunks,
                                                       begin->total_bytes, begin->sha256, begin->meta);
    if (!accepted) {
      tivra_base::logf("[tivra-relay] xfer-begin rejected xfer={}… kind={} chunks={}: {}",
                       take_chars(begin->xfer_id, 12), clip_log_text(begin->kind), begin->total_chunks,
                       clip_log_text(accepted.error().message()));
      co_return;
    }
    tivra_base::logf("[tivra-relay] xfer-begin xfer={}… kind={} chunks={} bytes={}", take_chars(begin->xfer_id, 12),
                     clip_log_text(begin->kind), begin->total_chunks, begin->total_bytes);
    if (*accepted) finish_transfer(std::move(**accepted), from, peer_pubkey_b64);
  } else if (auto* chunk = std::get_if<P::XferChunk>(&payload.kind)) {
    if (!state_->xfer_reassembler) co_return;
    auto data = crypto::b64::decode(chunk->bytes);
    if (!data) {
      tivra_base::logf("[tivra-relay] xfer-chunk bad base64 (dropped): {}", data.error());
      co_return;
    }
    auto done = state_->xfer_reassembler->on_chunk(chunk->xfer_id, chunk->index, chunk->total, std::move(*data));
    if (!done) {
      tivra_base::logf("[tivra-relay] xfer-chunk reassembly error (dropped): {}", clip_log_text(done.error().message()));
      co_return;
    }
    if (*done) finish_transfer(std::move(**done), from, peer_pubkey_b64);
  }
  co_return;
}

}  // namespace app_state
