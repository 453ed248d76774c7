#include "outbound_resend/outbound_resend.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace outbound_resend {
namespace {
std::atomic<std::uint64_t> g_mid_seq{0};
}

std::uint64_t unix_secs_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string mint_mid() {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::uint64_t seq = g_mid_seq.fetch_add(1);
  return fmt::format("d-{:x}-{:x}", nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos), seq);
}

ResendEntry ResendEntry::make(std::string mid, std::string to, std::string wire) {
  return ResendEntry{std::move(mid), std::move(to), std::move(wire), unix_secs_now(), 0};
}

void OutboundResend::add(ResendEntry entry) {
  std::lock_guard lock(mutex_);
  std::string key = entry.mid;
  entries_.insert_or_assign(std::move(key), std::move(entry));
  if (entries_.size() > kCapacity) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.created_secs < b.second.created_secs;
    });
    entries_.erase(oldest);
  }
}

bool OutboundResend::ack(std::string_view mid, std::string_view hop) {
  if (hop != "peer") return false;
  std::lock_guard lock(mutex_);
  return entries_.erase(std::string(mid)) > 0;
}

std::vector<ResendEntry> OutboundResend::pending() const {
  std::vector<ResendEntry> out;
  {
    std::lock_guard lock(mutex_);
    out.reserve(entries_.size());
    for (const auto& [mid, entry] : entries_) out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ResendEntry& a, const ResendEntry& b) { return a.created_secs < b.created_secs; });
  return out;
}

void OutboundResend::mark_attempt(std::string_view mid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(mid));
  if (it != entries_.end() && it->second.attempts != std::numeric_limits<std::uint32_t>::max())
    ++it->second.attempts;
}

bool OutboundResend::drop_mid(std::string_view mid) {
  std::lock_guard lock(mutex_);
  return entries_.erase(std::string(mid)) > 0;
}

std::size_t OutboundResend::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void log_resend_drop(const ResendEntry& entry) {
  tivra_base::logf("[tivra-relay] resend cap hit, dropping un-acked reply mid={}… attempts={} (phone never peer-acked)",
                   tivra_base::utf8::take_chars(entry.mid, 8), entry.attempts);
}

}  // namespace outbound_resend
