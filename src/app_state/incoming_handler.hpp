#pragma once
// The desktop's side of the relay link: every envelope from the relay is
// checked, opened, de-duplicated, acknowledged and routed here, and every
// relay acknowledgement releases a buffered reply. Long work goes to the
// request workers; everything else is done inline, one envelope at a time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app_state/app_state.hpp"
#include "app_state/relay_send.hpp"
#include "app_state/request_services.hpp"
#include "app_state/request_workers.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "relay/handler.hpp"
#include "xfer/reassembler.hpp"

namespace app_state {

// Limits on what the phone may send.
inline constexpr std::size_t kMaxNonceB64Chars = 32;
inline constexpr std::size_t kMaxBodyBytes = kMaxMessagePlaintextBytes;
inline constexpr std::size_t kMaxMidBytes = 64;
// Pair-required nudges: at most one per sender per interval; the record of
// nudged senders is pruned when it reaches its cap.
inline constexpr std::chrono::seconds kNudgeInterval{5};
inline constexpr std::size_t kNudgeMapCap = 256;
// And at most this many nudges per window in all: each one is an unsealed
// reply to a sender nobody vouched for, so a crowd of made-up senders must
// not turn the desktop into a reply pump. The paired phone's own key
// (proved by a sealed message) is not held back by it.
inline constexpr std::size_t kNudgeGlobalLimit = 10;
inline constexpr std::chrono::seconds kNudgeGlobalWindow{60};
// A sealed message that opens with the paired phone's key, sent from a
// routing key other than the stored one, lets that routing key re-pair
// without the QR code for a while.
inline constexpr std::chrono::minutes kRoutingProofLifetime{10};
inline constexpr std::size_t kRoutingProofCap = 16;

class IncomingHandler final : public relay::RelayHandler, public std::enable_shared_from_this<IncomingHandler> {
 public:
  using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

  // Workers run on `workers` (the relay runtime itself, not the link's
  // strand, so they run beside the link and each other). A null clock is
  // the steady clock.
  IncomingHandler(std::shared_ptr<AppState> state, std::shared_ptr<const RequestServices> services,
                  boost::asio::any_io_executor workers, MonotonicClock clock = {});

  boost::asio::awaitable<void> on_envelope(protocol::Envelope envelope) override;
  boost::asio::awaitable<void> on_relay_ack(std::string_view mid, std::string_view hop) override;

  // The phone's end-to-end acknowledgement of `mid`, queued for `to`.
  void send_peer_ack(std::string_view to, std::string_view mid) const;

  // Checks a pair-init against the identity, the pending pairing and the
  // stored phone; on success stores the phone as the peer.
  std::expected<void, std::string> handle_pair_init(std::string_view desktop_pubkey, std::string_view phone_pubkey,
                                                    std::string_view nonce, std::string_view from);
  // At most one unsealed pair-required per sender per interval, and a few
  // in all per window unless the sender proved to be the paired phone.
  boost::asio::awaitable<void> emit_pair_required(std::string from, bool proven_phone = false);
  void note_peer_paired(std::string_view from);

  std::size_t nudge_map_size() const;

 private:
  boost::asio::awaitable<void> handle_unsealed(protocol::Envelope envelope);
  boost::asio::awaitable<void> handle_sealed(protocol::Envelope envelope);
  boost::asio::awaitable<void> answer_pair_init(const protocol::SealedPayload::PairInit& init, const std::string& from);
  boost::asio::awaitable<void> route(protocol::SealedPayload payload, const std::string& from,
                                     const std::string& peer_pubkey_b64);
  void handle_set_mode(const protocol::SealedPayload::SetMode& set_mode, const std::string& pair_id);
  WorkerContext worker_context(const std::string& from, const std::string& peer_pubkey_b64) const;
  void handle_parse_failure(std::string_view plaintext, const std::string& payload_error, const std::string& from,
                            const std::string& peer_pubkey_b64);
  // A request that will not run is answered with `error` where its id can
  // be read from the payload, so the phone does not wait on it.
  void refuse_unreadable_request(std::string_view plaintext, std::string_view error, const std::string& from,
                                 const std::string& peer_pubkey_b64);
  // An rpc-response carrying `error`, sent at once.
  void answer_rpc_error(const std::string& from, const std::string& peer_pubkey_b64, std::string request_id,
                        std::string_view error);
  // A finished upload goes to its consumer (images to the image worker).
  void finish_transfer(xfer::CompletedXfer done, const std::string& from, const std::string& peer_pubkey_b64);
  // Records the envelope's nonce for the phone key; false for a replay.
  bool first_sight_of_nonce(const std::string& peer_pubkey_b64, const protocol::Envelope& envelope);
  // Whether the envelope opens with the stored phone key and is no replay.
  bool sealed_by_phone(const std::string& peer_pubkey_b64, const protocol::Envelope& envelope);
  void note_routing_proof(const std::string& from);
  bool take_routing_proof(std::string_view from);

  std::shared_ptr<AppState> state_;
  std::shared_ptr<const RequestServices> services_;
  boost::asio::any_io_executor workers_;
  MonotonicClock clock_;
  mutable std::mutex nudge_mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> nudge_map_;
  std::deque<std::chrono::steady_clock::time_point> recent_nudges_;  // under nudge_mutex_
  mutable std::mutex proof_mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> routing_proofs_;
};

}  // namespace app_state
