#include "app_state/relay_send.hpp"

#include <exception>

#include <fmt/format.h>

#include "app_state/relay_config.hpp"
#include "crypto/sealing.hpp"
#include "outbound_resend/outbound_resend.hpp"
#include "tivra_base/log_text.hpp"
#include "xfer/chunking.hpp"

namespace app_state {
namespace {

std::expected<std::string, std::string> encode(const protocol::SealedPayload& payload) {
  try {
    return payload.to_json();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("encode payload: ") + e.what());
  }
}

// Steps shared by every sealed send: our secret, the phone's key, the JSON.
struct SealInputs {
  crypto::X25519Secret secret;
  crypto::PublicKey peer;
};

std::expected<SealInputs, std::string> seal_inputs(const AppState& state, std::string_view peer_pubkey_b64) {
  auto secret = state.keypair.secret();
  if (!secret) return std::unexpected("decode our secret: " + secret.error().message());
  auto peer = crypto::decode_public(peer_pubkey_b64);
  if (!peer) return std::unexpected("decode peer box pubkey: " + peer.error().message());
  return SealInputs{std::move(*secret), *peer};
}

}  // namespace

std::expected<relay::RelayHandle, std::string> relay_handle_copy(const AppState& state) {
  auto handle = state.relay_handle.get();
  if (!handle) return std::unexpected(std::string("relay handle missing (not started?)"));
  return *handle;
}

std::string mint_xfer_id() { return outbound_resend::mint_mid(); }

std::expected<std::pair<protocol::Envelope, std::string>, std::string> seal_reliable(
    const AppState& state, std::string_view to, std::string_view peer_pubkey_b64,
    const protocol::SealedPayload& payload) {
  auto inputs = seal_inputs(state, peer_pubkey_b64);
  if (!inputs) return std::unexpected(inputs.error());
  auto json = encode(payload);
  if (!json) return std::unexpected(json.error());
  auto sealed = crypto::box_seal(inputs->secret, inputs->peer, *json);
  if (!sealed) return std::unexpected("box_seal: " + sealed.error().message());
  std::string mid = outbound_resend::mint_mid();
  auto envelope = protocol::Envelope::new_reliable(std::string(to), std::move(sealed->nonce_b64),
                                                   std::move(sealed->ciphertext_b64), mid);
  return std::pair{std::move(envelope), std::move(mid)};
}

std::expected<void, std::string> send_sealed(const AppState& state, std::string_view to,
                                             std::string_view peer_pubkey_b64, const protocol::SealedPayload& payload) {
  auto inputs = seal_inputs(state, peer_pubkey_b64);
  if (!inputs) return std::unexpected(inputs.error());
  auto json = encode(payload);
  if (!json) return std::unexpected(json.error());
  auto sealed = crypto::box_seal(inputs->secret, inputs->peer, *json);
  if (!sealed) return std::unexpected("box_seal: " + sealed.error().message());
  auto envelope =
      protocol::Envelope::create(std::string(to), std::move(sealed->nonce_b64), std::move(sealed->ciphertext_b64));
  auto handle = relay_handle_copy(state);
  if (!handle) return std::unexpected(handle.error());
  if (auto sent = handle->send(std::move(envelope)); !sent) return std::unexpected("relay send: " + sent.error().message());
  return {};
}

std::expected<void, std::string> send_reliable(const AppState& state, std::string_view to,
                                               std::string_view peer_pubkey_b64,
                                               const protocol::SealedPayload& payload, std::string_view encode_label) {
  auto sealed = seal_reliable(state, to, peer_pubkey_b64, payload);
  if (!sealed) return std::unexpected(sealed.error());
  auto& [envelope, mid] = *sealed;
  std::string wire;
  try {
    wire = envelope.to_json();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("encode {}: {}", encode_label, e.what()));
  }
  auto handle = relay_handle_copy(state);
  if (!handle) return std::unexpected(handle.error());
  // Buffered before the first transmission, so a failed send is retried.
  if (state.outbound_resend)
    state.outbound_resend->add(outbound_resend::ResendEntry::make(mid, std::string(to), std::move(wire)));
  if (auto sent = handle->send(std::move(envelope)); !sent) return std::unexpected("relay send: " + sent.error().message());
  return {};
}

std::expected<void, std::string> send_chat_response(const AppState& state, std::string_view to,
                                                    std::string_view peer_pubkey_b64, std::string text) {
  protocol::SealedPayload payload{protocol::SealedPayload::ChatResponse{std::move(text)}};
  return send_reliable(state, to, peer_pubkey_b64, payload, "chat-response");
}

protocol::SealedPayload::GhResponse gh_response_in_one_message(protocol::SealedPayload::GhResponse response) {
  auto size = [&] { return protocol::SealedPayload{response}.to_json().size(); };
  const std::size_t whole = size();
  if (whole <= kMaxMessagePlaintextBytes) return response;
  if (auto* err = std::get_if<protocol::GhResult::Err>(&response.result.kind)) {
    err->message = tivra_base::excerpt_text(err->message);
    if (size() <= kMaxMessagePlaintextBytes) return response;
  }
  response.result = protocol::GhResult::err(fmt::format("{} ({} bytes)", kGhReplyTooLarge, whole));
  return response;
}

std::expected<void, std::string> send_gh_response(const AppState& state, std::string_view to,
                                                  std::string_view peer_pubkey_b64, std::string req_id,
                                                  protocol::GhResult result) {
  protocol::SealedPayload payload{
      gh_response_in_one_message(protocol::SealedPayload::GhResponse{std::move(req_id), std::move(result)})};
  auto json = encode(payload);
  if (!json) return std::unexpected(json.error());
  if (json->size() > kMaxMessagePlaintextBytes)
    return std::unexpected(
        fmt::format("gh-response of {} bytes exceeds one message ({} bytes)", json->size(), kMaxMessagePlaintextBytes));
  return send_sealed(state, to, peer_pubkey_b64, payload);
}

std::expected<void, std::string> send_rpc_response(const AppState& state, std::string_view to,
                                                   std::string_view peer_pubkey_b64,
                                                   const protocol::SealedPayload& response) {
  if (!chunked_send_enabled()) return send_sealed(state, to, peer_pubkey_b64, response);
  std::string json;
  try {
    json = response.to_json();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("encode rpc-response: ") + e.what());
  }
  if (json.size() <= kChunkedReplyThreshold) return send_sealed(state, to, peer_pubkey_b64, response);

  std::string xfer_id = mint_xfer_id();
  auto inputs = seal_inputs(state, peer_pubkey_b64);
  if (!inputs) return std::unexpected(inputs.error());
  auto transfer = xfer::chunk_and_seal(inputs->secret, inputs->peer, to, xfer_id, "screen", json,
                                       tivra_base::Json{{"orig", "rpc-response"}});
  if (!transfer) return std::unexpected("chunk_and_seal: " + transfer.error().message());
  auto handle = relay_handle_copy(state);
  if (!handle) return std::unexpected(handle.error());

  auto send_frame = [&](xfer::ChunkFrame& frame) -> std::expected<void, std::string> {
    std::string wire;
    try {
      wire = frame.envelope.to_json();
    } catch (const std::exception& e) {
      return std::unexpected(std::string("encode chunk: ") + e.what());
    }
    if (state.outbound_resend)
      state.outbound_resend->add(outbound_resend::ResendEntry::make(frame.mid, std::string(to), std::move(wire)));
    if (auto sent = handle->send(std::move(frame.envelope)); !sent)
      return std::unexpected(fmt::format("relay send chunk {}/{}: {}", frame.index, frame.total, sent.error().message()));
    return {};
  };
  if (auto sent = send_frame(transfer->begin); !sent) return sent;
  for (auto& frame : transfer->chunks)
    if (auto sent = send_frame(frame); !sent) return sent;
  return {};
}

}  // namespace app_state
