#pragma once
// The three ways a reply reaches the phone: a plain sealed envelope (sent
// once), a reliable sealed envelope (kept in the resend buffer until the
// phone acknowledges its message id), and a chunked transfer for large
// request replies. Every function gives an error text instead of throwing.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_state/app_state.hpp"
#include "protocol/envelope.hpp"
#include "protocol/gh.hpp"
#include "protocol/sealed_payload.hpp"
#include "relay/handle.hpp"

namespace app_state {

// Replies whose JSON is longer than this travel chunked (when chunked
// sending is on).
inline constexpr std::size_t kChunkedReplyThreshold = 24576;

// The most plaintext one sealed message may carry: the phone opens none
// longer, as this desktop opens none longer from it.
inline constexpr std::size_t kMaxMessagePlaintextBytes = 65536;

// A copy of the relay handle, or "relay handle missing (not started?)".
std::expected<relay::RelayHandle, std::string> relay_handle_copy(const AppState& state);

// The reliable envelope for `to`, sealed for `peer_pubkey_b64`, with a
// fresh message id; the id is returned beside it.
std::expected<std::pair<protocol::Envelope, std::string>, std::string> seal_reliable(
    const AppState& state, std::string_view to, std::string_view peer_pubkey_b64,
    const protocol::SealedPayload& payload);

// One sealed envelope without a message id; nothing is kept for resending.
std::expected<void, std::string> send_sealed(const AppState& state, std::string_view to,
                                             std::string_view peer_pubkey_b64, const protocol::SealedPayload& payload);

// Seals with a message id, buffers the envelope JSON for resending, then
// hands it to the relay. `encode_label` names the payload in the
// serialisation failure ("encode <label>: …").
std::expected<void, std::string> send_reliable(const AppState& state, std::string_view to,
                                               std::string_view peer_pubkey_b64,
                                               const protocol::SealedPayload& payload,
                                               std::string_view encode_label = "reliable payload");

// chat-response {text}, reliably.
std::expected<void, std::string> send_chat_response(const AppState& state, std::string_view to,
                                                    std::string_view peer_pubkey_b64, std::string text);

// The gh-response as it is sent, in one message: unchanged when it fits;
// else a failure's message cut to an excerpt (or, when even that does not
// fit, to kGhReplyTooLarge), and a success replaced by the failure
// kGhReplyTooLarge, so the phone always hears how its request ended.
inline constexpr std::string_view kGhReplyTooLarge = "the reply is too large for one message";
protocol::SealedPayload::GhResponse gh_response_in_one_message(protocol::SealedPayload::GhResponse response);

// gh-response {req_id, result}, plainly, fitted by
// gh_response_in_one_message; one that still does not fit (a request id
// nearly as long as a message) is not sent and the error says so.
std::expected<void, std::string> send_gh_response(const AppState& state, std::string_view to,
                                                  std::string_view peer_pubkey_b64, std::string req_id,
                                                  protocol::GhResult result);

// rpc-response: plainly, or (chunked sending on and JSON above the
// threshold) as a chunked transfer of kind "screen" whose parts are all
// buffered for resending.
std::expected<void, std::string> send_rpc_response(const AppState& state, std::string_view to,
                                                   std::string_view peer_pubkey_b64,
                                                   const protocol::SealedPayload& response);

// Transfer ids share the outbound message id form and sequence.
std::string mint_xfer_id();

}  // namespace app_state
