#include "app_state/pair_commands.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "app_state/relay_config.hpp"
#include "keystore/backend.hpp"
#include "keystore/keystore.hpp"
#include "pairing/imessage.hpp"
#include "pairing/pair_link.hpp"
#include "pairing/qr_png.hpp"
#include "pairing/qr_text.hpp"
#include "push_approval/send.hpp"
#include "relay/handle.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace app_state {
using Json = tivra_base::Json;

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

std::atomic<std::uint64_t> g_push_seq{0};

std::shared_ptr<pairing::PairSession> fresh_pair_session(const AppState& state) {
  return std::make_shared<pairing::PairSession>(
      pairing::PairSession::create(state.keypair.ed25519_public_b64, state.keypair.public_b64, default_relay_url()));
}

}  // namespace

Json PairPayload::to_json() const {
  Json out = Json::object();
  out["url"] = url;
  out["qr_png_b64"] = qr_png_b64;
  return out;
}

Json PairStatus::to_json() const {
  Json out = Json::object();
  out["paired"] = paired;
  out["peer_pubkey"] = or_null(peer_pubkey);
  out["desktop_pubkey"] = desktop_pubkey;
  out["desktop_routing_pubkey"] = desktop_routing_pubkey;
  out["relay_connected"] = relay_connected;
  out["relay_last_error"] = or_null(relay_last_error);
  out["relay_state"] = or_null(relay_state);
  out["relay_last_inbound_secs_ago"] = or_null(relay_last_inbound_secs_ago);
  out["relay_reconnects"] = relay_reconnects;
  out["relay_rpcs_in"] = relay_rpcs_in;
  return out;
}

std::expected<PairPayload, std::string> make_pair_payload(AppState& state) {
  auto session = fresh_pair_session(state);
  auto qr = pairing::render_qr_png(session->url);
  if (!qr) return std::unexpected("qr error: " + qr.error().message());
  PairPayload payload{session->url, tivra_base::base64_encode(qr->png)};
  state.pair_session.set(std::move(session));
  return payload;
}

CommandResult get_pair_payload(AppState& state) {
  auto payload = make_pair_payload(state);
  if (!payload) return std::unexpected(payload.error());
  return payload->to_json();
}
CommandResult get_pair_payload() { return get_pair_payload(*STATE); }

std::expected<std::optional<PairCode>, std::string> make_pair_code_if(AppState& state, const PairCodeWanted& wanted) {
  using Made = std::expected<std::optional<PairCode>, std::string>;
  return state.pair_session.with_lock([&](std::shared_ptr<pairing::PairSession>& pending) -> Made {
    auto peer = keystore::load_peer();
    if (!peer) return std::unexpected("load_peer: " + peer.error().message());
    if (!wanted(pending.get(), *peer)) return std::optional<PairCode>();
    auto session = fresh_pair_session(state);
    auto qr = pairing::render_qr_text(session->url);
    if (!qr) return std::unexpected("qr error: " + qr.error().message());
    PairCode code{session->url, std::move(*qr)};
    pending = std::move(session);
    return std::optional<PairCode>(std::move(code));
  });
}

CommandResult reset_pairing(AppState& state) {
  if (auto deleted = keystore::backend::delete_record(keystore::PEER_RECORD); !deleted)
    return std::unexpected(deleted.error().message());
  (void)state.pair_session.take();
  return Json(nullptr);
}
CommandResult reset_pairing() { return reset_pairing(*STATE); }

CommandResult dev_set_peer(std::string_view peer_pubkey_b64, bool development_build) {
  if (!development_build) return std::unexpected(std::string(kDevSetPeerRefused));
  keystore::PeerRecord record{std::string(peer_pubkey_b64), std::nullopt};
  if (auto saved = keystore::save_peer(record); !saved) return std::unexpected(saved.error().message());
  return Json(nullptr);
}

std::expected<PairStatus, std::string> read_pair_status(AppState& state) {
  auto peer = keystore::load_peer();
  if (!peer) return std::unexpected(peer.error().message());
  PairStatus st;
  st.paired = peer->paired();
  st.peer_pubkey = peer->peer_pubkey_b64;
  st.desktop_pubkey = state.keypair.public_b64;
  st.desktop_routing_pubkey = state.keypair.ed25519_public_b64;
  if (auto handle = state.relay_handle.get()) {
    relay::RelayStatus status = handle->status();
    relay::RelayObsSnapshot snap = handle->obs().snapshot();
    st.relay_connected = status.connected;
    st.relay_last_error = status.last_error;
    st.relay_state = snap.state;
    st.relay_last_inbound_secs_ago = snap.last_frame_secs_ago;
    st.relay_reconnects = snap.reconnects;
    st.relay_rpcs_in = snap.frames_in;
  }
  return st;
}

CommandResult pair_status(AppState& state) {
  auto st = read_pair_status(state);
  if (!st) return std::unexpected(st.error());
  return st->to_json();
}
CommandResult pair_status() { return pair_status(*STATE); }

CommandResult send_imessage_pair_link(std::string_view url) {
  auto sent = pairing::send_imessage_pair_link(url);
  if (!sent) return std::unexpected(sent.error());
  return Json(nullptr);
}

std::expected<std::pair<std::string, std::string>, std::string> current_pair_routing(const AppState& state) {
  std::string desktop = state.keypair.ed25519_public_b64;
  auto peer = keystore::load_peer();
  if (!peer) return std::unexpected("load peer: " + peer.error().message());
  if (!peer->peer_routing_pubkey_b64)
    return std::unexpected(std::string("no phone paired yet — scan the QR first"));
  return std::pair{*peer->peer_routing_pubkey_b64, std::move(desktop)};
}
std::expected<std::pair<std::string, std::string>, std::string> current_pair_routing() {
  return current_pair_routing(*STATE);
}

std::string deploy_decision_id(push_approval::PushVerdict verdict) {
  const std::uint64_t seq = g_push_seq.fetch_add(1);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return fmt::format("deploy-{}-{}-{}", tivra_base::utf8::ascii_lower(push_approval::verdict_word(verdict)),
                     nanos < 0 ? 0 : nanos, seq);
}

bool fire_approval_push(PushTarget target, push_approval::PushVerdict verdict, std::string action,
                        std::optional<std::string> reviewer_summary, std::optional<std::string> context) {
  if (!target.exists()) return false;

  push_approval::ApprovalCard card;
  card.user_id = std::move(target.user_id);
  card.owner_pubkey_b64 = std::move(target.routing_key);
  card.decision_id = deploy_decision_id(verdict);
  card.verdict = verdict;
  card.action = std::move(action);
  card.context = std::move(context);
  card.reviewer_summary = std::move(reviewer_summary);
  // The push is an HTTP call with its own time-outs; nobody waits for it.
  tivra_base::start_detached_thread("tivra-approval", [card = std::move(card)] {
    if (auto sent = push_approval::send_approval(card); !sent)
      tivra_base::logf("[tivra-relay] approval push not sent: {}", sent.error().message());
  });
  return true;
}

}  // namespace app_state
