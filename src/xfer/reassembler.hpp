#pragma once
// Collects the parts of a chunked transfer from the phone (an image upload)
// and hands back the whole payload once its begin and every chunk are in
// and its digest matches, whichever part comes last: chunks that arrive
// before their begin (a begin resent after a loss, a relay that reorders)
// wait for it. Bounded: 1..1024 chunks, 16 MiB, 32 transfers, 300 s each.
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
  std::optional<std::string> sha256;  // present once the begin arrived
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

  // Each gives the finished transfer when its part was the last one
  // missing, nullopt while the transfer is incomplete.
  std::expected<std::optional<CompletedXfer>, XferError> on_begin(const std::string& xfer_id, const std::string& kind,
                                                                  std::uint32_t total_chunks,
                                                                  std::uint64_t total_bytes, const std::string& sha256,
                                                                  tivra_base::Json meta);
  std::expected<std::optional<CompletedXfer>, XferError> on_chunk(const std::string& xfer_id, std::uint32_t index,
                                                                  std::uint32_t total, std::string bytes);
  std::size_t inflight() const;

 private:
  void expire(std::uint64_t now);
  void bound_inflight();
  // Takes the transfer out and joins it once the begin and all its chunks
  // are in (lock held).
  std::expected<std::optional<CompletedXfer>, XferError> take_if_complete(
      std::unordered_map<std::string, Reassembly>::iterator it);

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Reassembly> map_;
};

}  // namespace xfer
