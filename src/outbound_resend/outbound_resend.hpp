#pragma once
// Replies the phone must receive are kept here, keyed by message id, until
// the phone confirms end-to-end receipt; a ticker resends what is left.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace outbound_resend {

// "d-" + hex nanoseconds since the epoch + "-" + hex process-wide sequence.
std::string mint_mid();

// Seconds since the epoch, 0 before it.
std::uint64_t unix_secs_now();

struct ResendEntry {
  std::string mid;
  std::string to;    // the phone's routing key
  std::string wire;  // the envelope JSON exactly as first sent
  std::uint64_t created_secs = 0;
  std::uint32_t attempts = 0;

  static ResendEntry make(std::string mid, std::string to, std::string wire);
};

class OutboundResend {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Inserts (replacing an entry with the same mid), then evicts the oldest
  // entry when the buffer holds more than kCapacity.
  void add(ResendEntry entry);
  // Only the phone's own acknowledgement (hop "peer") releases an entry.
  bool ack(std::string_view mid, std::string_view hop);
  // Copies of all entries, oldest first.
  std::vector<ResendEntry> pending() const;
  void mark_attempt(std::string_view mid);
  bool drop_mid(std::string_view mid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ResendEntry> entries_;
};

// One pass of the resend ticker, separated from the timer so tests can
// drive it: drops entries past the attempt or age limit (logging each),
// resends the others through `send_raw` and counts the attempt.
struct ResendLimits {
  std::uint32_t max_attempts = 7;        // an entry with more attempts is dropped
  std::uint64_t max_age_secs = 120;
};
template <typename SendRaw>
void resend_pass(OutboundResend& buffer, std::uint64_t now_secs, SendRaw&& send_raw, ResendLimits limits = {});

void log_resend_drop(const ResendEntry& entry);

template <typename SendRaw>
void resend_pass(OutboundResend& buffer, std::uint64_t now_secs, SendRaw&& send_raw, ResendLimits limits) {
  for (const ResendEntry& entry : buffer.pending()) {
    std::uint64_t age = now_secs > entry.created_secs ? now_secs - entry.created_secs : 0;
    if (entry.attempts > limits.max_attempts || age >= limits.max_age_secs) {
      if (buffer.drop_mid(entry.mid)) log_resend_drop(entry);
      continue;
    }
    send_raw(entry.wire);
    buffer.mark_attempt(entry.mid);
  }
}

}  // namespace outbound_resend
