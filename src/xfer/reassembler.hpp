#pragma once
// Collects the parts of a chunked transfer from the phone (an image upload)
// and hands back the whole payload once every chunk is in and its digest
// matches. Bounded: 1..1024 chunks, 16 MiB, 32 transfers, 300 s each.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tivra_base/json.hpp"

namespace xfer {

inline constexpr std::size_t kChunkSize = 24576;
inline constexpr std::uint32_t kMaxChunks = 1024;
inline constexpr std::uint64_t kMaxBytes = 16777216;
inline constexpr std::uint64_t kLifetimeSecs = 300;
inline constexpr std::size_t kMaxInflight = 32;

struct XferError {
  enum class Kind { Encode, Crypto, TooLarge, BadChunk, ShaMismatch };
  Kind kind;
  std::string detail;    // the carried text (for ShaMismatch: the expected digest)
  std::string computed;  // ShaMismatch only
  std::string message() const;

  static XferError encode(std::string t) { return {Kind::Encode, std::move(t), {}}; }
  static XferError crypto(std::string t) { return {Kind::Crypto, std::move(t), {}}; }
  static XferError too_large(std::string t) { return {Kind::TooLarge, std::move(t), {}}; }
  static XferError bad_chunk(std::string t) { return {Kind::BadChunk, std::move(t), {}}; }
  static XferError sha_mismatch(std::string expected, std::string got) {
    return {Kind::ShaMismatch, std::move(expected), std::move(got)};
  }
};

struct Reassembly {
  std::optional<std::string> sha256;
  std::optional<std::string> kind;
  tivra_base::Json meta;  // null until the begin arrives
  std::map<std::uint32_t, std::string> chunks;
  std::uint64_t started_secs = 0;
  std::uint64_t received_bytes = 0;
  std::uint32_t total_chunks = 0;
};

struct CompletedXfer {
  std::string xfer_id;
  std::string bytes;
  std::optional<std::string> kind;
  tivra_base::Json meta;
};

class XferReassembler {
 public:
  using Clock = std::function<std::uint64_t()>;  // unix seconds
  XferReassembler();
  explicit XferReassembler(Clock clock);

  std::expected<void, XferError> on_begin(const std::string& xfer_id, const std::string& kind,
                                          std::uint32_t total_chunks, std::uint64_t total_bytes,
                                          const std::string& sha256, tivra_base::Json meta);
  // nullopt while incomplete.
  std::expected<std::optional<CompletedXfer>, XferError> on_chunk(const std::string& xfer_id, std::uint32_t index,
                                                                  std::uint32_t total, std::string bytes);
  std::size_t inflight() const;

 private:
  void expire(std::uint64_t now);
  void bound_inflight();

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Reassembly> map_;
};

}  // namespace xfer
