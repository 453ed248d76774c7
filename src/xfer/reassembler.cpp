#include "xfer/reassembler.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "tivra_base/encoding.hpp"

namespace xfer {
namespace {
std::uint64_t system_unix_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}
}  // namespace

std::string XferError::message() const {
  switch (kind) {
    case Kind::Encode: return "encode error: " + detail;
    case Kind::Crypto: return "crypto error: " + detail;
    case Kind::TooLarge: return "xfer too large: " + detail;
    case Kind::BadChunk: return "bad chunk: " + detail;
    case Kind::ShaMismatch: return "sha256 mismatch: expected " + detail + ", got " + computed;
  }
  return detail;
}

XferReassembler::XferReassembler() : clock_(system_unix_secs) {}
XferReassembler::XferReassembler(Clock clock) : clock_(std::move(clock)) {}

void XferReassembler::expire(std::uint64_t now) {
  std::erase_if(map_, [now](const auto& item) {
    std::uint64_t started = item.second.started_secs;
    return (now > started ? now - started : 0) >= kLifetimeSecs;
  });
}

void XferReassembler::bound_inflight() {
  while (map_.size() > kMaxInflight) {
    auto oldest = std::min_element(map_.begin(), map_.end(), [](const auto& a, const auto& b) {
      return a.second.started_secs < b.second.started_secs;
    });
    map_.erase(oldest);
  }
}

std::expected<std::optional<CompletedXfer>, XferError> XferReassembler::on_begin(
    const std::string& xfer_id, const std::string& kind, std::uint32_t total_chunks, std::uint64_t total_bytes,
    const std::string& sha256, tivra_base::Json meta) {
  if (total_chunks < 1 || total_chunks > kMaxChunks)
    return std::unexpected(XferError::too_large(fmt::format("total_chunks={} out of range (1..={})", total_chunks, kMaxChunks)));
  if (total_bytes > kMaxBytes)
    return std::unexpected(XferError::too_large(fmt::format("total_bytes={} exceeds cap {}", total_bytes, kMaxBytes)));
  std::uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  expire(now);
  auto [it, inserted] = map_.try_emplace(xfer_id);
  if (inserted) it->second.started_secs = now;
  it->second.total_chunks = total_chunks;
  it->second.sha256 = sha256;
  it->second.kind = kind;
  it->second.meta = std::move(meta);
  auto done = take_if_complete(it);
  bound_inflight();
  return done;
}

std::expected<std::optional<CompletedXfer>, XferError> XferReassembler::on_chunk(const std::string& xfer_id,
                                                                                 std::uint32_t index,
                                                                                 std::uint32_t total,
                                                                                 std::string bytes) {
  if (total < 1 || total > kMaxChunks)
    return std::unexpected(XferError::too_large(fmt::format("chunk total={} out of range (1..={})", total, kMaxChunks)));
  if (index >= total) return std::unexpected(XferError::bad_chunk(fmt::format("index {} >= total {}", index, total)));
  std::uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  expire(now);
  auto [it, inserted] = map_.try_emplace(xfer_id);
  Reassembly& r = it->second;
  if (inserted) {
    r.total_chunks = total;
    r.started_secs = now;
  }
  if (!r.chunks.contains(index)) {
    std::uint64_t len = bytes.size();
    std::uint64_t sum = r.received_bytes > UINT64_MAX - len ? UINT64_MAX : r.received_bytes + len;
    if (sum > kMaxBytes) {
      map_.erase(it);
      return std::unexpected(XferError::too_large(fmt::format("xfer {} exceeded byte cap {}", xfer_id, kMaxBytes)));
    }
    r.received_bytes = sum;
    r.chunks.emplace(index, std::move(bytes));
  }
  auto done = take_if_complete(it);
  bound_inflight();
  return done;
}

std::expected<std::optional<CompletedXfer>, XferError> XferReassembler::take_if_complete(
    std::unordered_map<std::string, Reassembly>::iterator it) {
  // Without its begin a transfer has no kind to go to and no digest to be
  // checked against: it waits for it, under the same caps.
  const Reassembly& r = it->second;
  if (!r.sha256 || r.chunks.size() != r.total_chunks) return std::optional<CompletedXfer>{};
  const std::string xfer_id = it->first;
  Reassembly done = std::move(it->second);
  map_.erase(it);
  std::string joined;
  joined.reserve(done.received_bytes);
  for (std::uint32_t i = 0; i < done.total_chunks; ++i) {
    auto c = done.chunks.find(i);
    if (c == done.chunks.end())
      return std::unexpected(XferError::bad_chunk(fmt::format("missing slice {} on a 'complete' xfer {}", i, xfer_id)));
    joined += c->second;
  }
  std::string got = tivra_base::sha256_hex(joined);
  if (got != *done.sha256) return std::unexpected(XferError::sha_mismatch(*done.sha256, got));
  return std::optional<CompletedXfer>{CompletedXfer{xfer_id, std::move(joined), done.kind, std::move(done.meta)}};
}

std::size_t XferReassembler::inflight() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace xfer
