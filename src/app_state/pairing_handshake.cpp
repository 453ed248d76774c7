// The pairing handshake (a phone's pair-init answered with a sealed
// pair-ack) and the pair-required nudges for senders that are not the
// paired phone.
#include <sodium.h>

#include "app_state/incoming_handler.hpp"
#include "app_state/relay_send.hpp"
#include "crypto/sealing.hpp"
#include "keystore/backend.hpp"
#include "keystore/keystore.hpp"
#include "pairing/pair_link.hpp"
#include "relay/handle.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "upload_token/upload_token.hpp"

namespace app_state {
namespace asio = boost::asio;

namespace {

// Same length and same bytes, without an early exit on the first
// difference (the nonce is the QR code's secret).
bool nonce_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// A first pairing, or a replacement of the paired phone, must carry the
// nonce of the QR code currently shown: the desktop's public keys travel
// in that link and are no secret, so without the nonce anyone could make
// themselves the phone. A pair-init without it is accepted only when it
// repeats the phone key already stored (a phone re-announcing itself) from
// the stored routing key, or from a routing key that has just sent a
// message sealed with that phone's key.
std::expected<void, std::string> IncomingHandler::handle_pair_init(std::string_view desktop_pubkey,
                                                                   std::string_view phone_pubkey,
                                                                   std::string_view nonce, std::string_view from) {
  if (desktop_pubkey != state_->keypair.public_b64)
    return std::unexpected("desktop_pubkey mismatch (claimed " + std::string(desktop_pubkey) + ", ours " +
                           state_->keypair.public_b64 + ")");
  auto phone_key = crypto::decode_public(phone_pubkey);
  if (!phone_key) return std::unexpected("phone_pubkey not a valid Curve25519 public: " + phone_key.error().message());
  {
    // A low-order point gives an all-zero shared secret: nothing sealed
    // for or by such a "phone" would be private, so it is never stored.
    auto secret = state_->keypair.secret();
    if (!secret) return std::unexpected("decode our secret: " + secret.error().message());
    if (!crypto::derive_key(*secret, *phone_key))
      return std::unexpected(std::string("phone_pubkey not a valid Curve25519 public: low-order point"));
  }

  return state_->pair_session.with_lock(
      [&](std::shared_ptr<pairing::PairSession>& session) -> std::expected<void, std::string> {
        const std::string session_nonce = session ? session->nonce : std::string();
        auto peer = keystore::load_peer();
        if (!peer) return std::unexpected("load_peer: " + peer.error().message());

        bool authenticated = false;
        if (!session_nonce.empty() && !nonce.empty()) {
          if (!nonce_equal(session_nonce, nonce))
            return std::unexpected(std::string("pair-init nonce mismatch (stale or foreign QR)"));
          authenticated = true;
          if (peer->peer_pubkey_b64 && *peer->peer_pubkey_b64 != phone_pubkey) {
            tivra_base::log_line(
                "[tivra-relay] pair-init: valid QR secret from a new phone;                      auto-clearing the "
                "stale incumbent peer and re-pairing");
            if (auto cleared = keystore::backend::delete_record(keystore::PEER_RECORD); !cleared)
              return std::unexpected("clear_peer (replace): " + cleared.error().message());
          }
        } else if (peer->peer_pubkey_b64) {
          if (*peer->peer_pubkey_b64 != phone_pubkey)
            return std::unexpected(std::string("already paired with a different peer — scan the current QR to re-pair"));
          // The phone key is public (it travels in every pair-init), so
          // repeating it proves nothing: moving the phone's routing needs
          // the QR secret or a sealed message from the phone's key.
          if (peer->peer_routing_pubkey_b64 != from) {
            if (!take_routing_proof(from))
              return std::unexpected("routing key change for the paired phone without the QR nonce or a sealed "
                                     "message from its key (have " +
                                     peer->peer_routing_pubkey_b64.value_or("none") + ", got " + std::string(from) +
                                     ")");
            tivra_base::logf("[tivra-relay] pair-init: paired phone moves to routing key {} (proved by a sealed message)",
                             tivra_base::clip_log_text(from));
          }
        } else if (nonce.empty()) {
          return std::unexpected(std::string("pair-init without the pairing nonce — scan the current QR to pair"));
        } else {
          // A nonce, but no pairing is pending: the QR code was replaced,
          // reset or used, or the desktop restarted since it was shown.
          return std::unexpected(std::string("pair-init nonce mismatch (stale or foreign QR)"));
        }

        keystore::PeerRecord record{std::string(phone_pubkey), std::string(from)};
        if (auto saved = keystore::save_peer(record); !saved)
          return std::unexpected("save_peer: " + saved.error().message());
        note_peer_paired(from);
        // One QR code pairs one phone.
        if (authenticated) session.reset();
        return {};
      });
}

asio::awaitable<void> IncomingHandler::answer_pair_init(const protocol::SealedPayload::PairInit& init,
                                                        const std::string& from) {
  if (auto accepted = handle_pair_init(init.desktop_pubkey, init.phone_pubkey, init.nonce, from); !accepted) {
    tivra_base::logf("[tivra-relay] pair-init rejected: {}", tivra_base::clip_log_text(accepted.error()));
    co_return;
  }
  protocol::SealedPayload ack{protocol::SealedPayload::PairAck{upload_token::resolve_upload_token()}};
  if (auto sent = send_sealed(*state_, from, init.phone_pubkey, ack); !sent)
    tivra_base::logf("[tivra-relay] pair-ack send failed: {}", sent.error());
}

asio::awaitable<void> IncomingHandler::emit_pair_required(std::string from, bool proven_phone) {
  const auto now = clock_();
  {
    std::lock_guard lock(nudge_mutex_);
    auto it = nudge_map_.find(from);
    if (it != nudge_map_.end() && now - it->second < kNudgeInterval) {
      tivra_base::logf("[tivra-relay] emit_pair_required SKIP: rate-limited for {}", tivra_base::clip_log_text(from));
      co_return;
    }
    while (!recent_nudges_.empty() && now - recent_nudges_.front() >= kNudgeGlobalWindow) recent_nudges_.pop_front();
    if (!proven_phone && recent_nudges_.size() >= kNudgeGlobalLimit) {
      tivra_base::logf("[tivra-relay] emit_pair_required SKIP: {} nudges in the last {}s (global limit) for {}",
                       recent_nudges_.size(), kNudgeGlobalWindow.count(), tivra_base::clip_log_text(from));
      co_return;
    }
    recent_nudges_.push_back(now);
    if (it == nudge_map_.end() && nudge_map_.size() >= kNudgeMapCap) {
      std::erase_if(nudge_map_, [now](const auto& item) { return now - item.second >= kNudgeInterval; });
      if (nudge_map_.size() >= kNudgeMapCap) {
        tivra_base::logf(
            "[tivra-relay] emit_pair_required: nudge map at cap ({}) after pruning stale entries — clearing (peers "
            "simply re-nudge)",
            kNudgeMapCap);
        nudge_map_.clear();
      }
    }
    nudge_map_[from] = now;
  }
  auto handle = state_->relay_handle.get();
  if (!handle) {
    tivra_base::log_line("[tivra-relay] emit_pair_required FAIL: relay handle missing");
    co_return;
  }
  if (auto sent = handle->send(protocol::Envelope::pair_required(from)); !sent)
    tivra_base::logf("[tivra-relay] emit_pair_required FAIL send: {}", sent.error().message());
  else
    tivra_base::logf("[tivra-relay] emit_pair_required SENT to={}", tivra_base::clip_log_text(from));
}

void IncomingHandler::note_peer_paired(std::string_view from) {
  std::lock_guard lock(nudge_mutex_);
  if (nudge_map_.erase(std::string(from)) > 0)
    tivra_base::logf("[tivra-relay] pair-required: cleared nudge record for newly-paired {}",
                     tivra_base::clip_log_text(from));
}

std::size_t IncomingHandler::nudge_map_size() const {
  std::lock_guard lock(nudge_mutex_);
  return nudge_map_.size();
}

}  // namespace app_state
