#pragma once
// Outgoing chunked transfers: a payload too large for one sealed envelope
// is announced by a sealed begin part and sent as sealed slices, each in a
// reliable envelope of its own with a message id derived from the
// transfer id and the slice's index.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keypair.hpp"
#include "crypto/sealing.hpp"
#include "protocol/envelope.hpp"
#include "protocol/sealed_payload.hpp"
#include "tivra_base/json.hpp"
#include "xfer/reassembler.hpp"

namespace xfer {

// The index whose message id names the begin part.
inline constexpr std::uint32_t kBeginIndex = 4294967295u;
inline constexpr std::size_t kMaxPartMidChars = 64;

// "x" + as much of the transfer id as fits + the index in decimal, at most
// 64 characters.
std::string chunk_mid(std::string_view xfer_id, std::uint32_t index);

struct ChunkFrame {
  protocol::Envelope envelope;  // reliable, addressed to the phone
  std::string mid;
  std::uint32_t index = 0;  // the begin part: the chunk count
  std::uint32_t total = 0;
};

struct ChunkedTransfer {
  ChunkFrame begin;
  std::vector<ChunkFrame> chunks;  // in index order
};

// Number of slices for a payload of `length` bytes (1 for an empty one).
std::uint32_t chunk_count(std::size_t length);

std::expected<ChunkFrame, XferError> seal_one(const crypto::X25519Secret& our_secret,
                                              const crypto::PublicKey& peer_public, std::string_view to,
                                              const protocol::SealedPayload& payload, std::string mid,
                                              std::uint32_t index, std::uint32_t total);

// Splits the payload into slices of kChunkSize bytes and seals the begin
// part and every slice; the first failure fails the whole operation.
std::expected<ChunkedTransfer, XferError> chunk_and_seal(const crypto::X25519Secret& our_secret,
                                                         const crypto::PublicKey& peer_public, std::string_view to,
                                                         std::string_view xfer_id, std::string_view kind,
                                                         std::string_view payload, const tivra_base::Json& meta);

}  // namespace xfer
