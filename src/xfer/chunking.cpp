#include "xfer/chunking.hpp"

#include <algorithm>
#include <exception>

#include "crypto/base64.hpp"
#include "xfer/codec.hpp"

namespace xfer {

std::string chunk_mid(std::string_view xfer_id, std::uint32_t index) {
  std::string index_text = std::to_string(index);
  std::size_t room = index_text.size() >= kMaxPartMidChars - 1 ? 0 : kMaxPartMidChars - 1 - index_text.size();
  std::string mid = "x";
  mid.append(xfer_id.substr(0, std::min(room, xfer_id.size())));
  mid += index_text;
  return mid;
}

std::uint32_t chunk_count(std::size_t length) {
  if (length == 0) return 1;
  return static_cast<std::uint32_t>((length + kChunkSize - 1) / kChunkSize);
}

std::expected<ChunkFrame, XferError> seal_one(const crypto::X25519Secret& our_secret,
                                              const crypto::PublicKey& peer_public, std::string_view to,
                                              const protocol::SealedPayload& payload, std::string mid,
                                              std::uint32_t index, std::uint32_t total) {
  std::string json;
  try {
    json = payload.to_json();
  } catch (const std::exception& e) {
    return std::unexpected(XferError::encode(e.what()));
  }
  auto sealed = crypto::box_seal(our_secret, peer_public, json);
  if (!sealed) return std::unexpected(XferError::crypto(sealed.error().message()));
  auto envelope = protocol::Envelope::new_reliable(std::string(to), std::move(sealed->nonce_b64),
                                                   std::move(sealed->ciphertext_b64), mid);
  return ChunkFrame{std::move(envelope), std::move(mid), index, total};
}

std::expected<ChunkedTransfer, XferError> chunk_and_seal(const crypto::X25519Secret& our_secret,
                                                         const crypto::PublicKey& peer_public, std::string_view to,
                                                         std::string_view xfer_id, std::string_view kind,
                                                         std::string_view payload, const tivra_base::Json& meta) {
  if (payload.size() > kMaxBytes)
    return std::unexpected(XferError::too_large("total_bytes=" + std::to_string(payload.size()) + " exceeds cap " +
                                                std::to_string(kMaxBytes)));
  const std::uint32_t count = chunk_count(payload.size());
  protocol::SealedPayload begin{protocol::SealedPayload::XferBegin{
      .xfer_id = std::string(xfer_id),
      .kind = std::string(kind),
      .total_chunks = count,
      .total_bytes = payload.size(),
      .sha256 = sha256_hex(payload),
      .meta = meta,
  }};
  auto begin_frame = seal_one(our_secret, peer_public, to, begin, chunk_mid(xfer_id, kBeginIndex), count, count);
  if (!begin_frame) return std::unexpected(begin_frame.error());

  ChunkedTransfer out{std::move(*begin_frame), {}};
  out.chunks.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t offset = static_cast<std::size_t>(i) * kChunkSize;
    std::string_view slice = payload.substr(offset, std::min(kChunkSize, payload.size() - offset));
    protocol::SealedPayload chunk{protocol::SealedPayload::XferChunk{
        .xfer_id = std::string(xfer_id),
        .index = i,
        .total = count,
        .bytes = crypto::b64::encode(slice),
    }};
    auto frame = seal_one(our_secret, peer_public, to, chunk, chunk_mid(xfer_id, i), i, count);
    if (!frame) return std::unexpected(frame.error());
    out.chunks.push_back(std::move(*frame));
  }
  return out;
}

}  // namespace xfer
