#pragma once
// The value the rest of the desktop holds to talk to the relay. Cheap to
// copy; every copy reaches the same link. When the last copy goes, the link
// task ends at its next live turn; when the task has ended, sends fail.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "protocol/envelope.hpp"
#include "relay/link_queue.hpp"
#include "relay/status.hpp"

namespace relay {

struct RelayError {
  std::string message() const { return "outbound channel closed"; }
};

// An item of the bounded queue.
struct RelayOutbound {
  struct ToolStart {
    std::string tool_name;
    std::int64_t ts = 0;
  };
  std::variant<ToolStart, protocol::Envelope> kind;
};

inline constexpr std::size_t kOutboundCapacity = 256;

// Everything a link shares between its task and its handles.
struct LinkShared {
  Wakeup wakeup;
  LinkQueue<protocol::Envelope> envelopes{0, wakeup};
  LinkQueue<RelayOutbound> outbound{kOutboundCapacity, wakeup};
  LinkQueue<std::string> raw{0, wakeup};
  SharedStatus status;
  RelayObservability obs;
};

class RelayHandle {
 public:
  explicit RelayHandle(std::shared_ptr<LinkShared> shared);

  // Queues one envelope; fails only when the link task has ended.
  std::expected<void, RelayError> send(protocol::Envelope envelope) const;
  // Queues one complete JSON text frame; dropped silently when the task has ended.
  void send_raw(std::string text) const;
  // Queues {"type":"relay-ack","to":…,"mid":…,"hop":"peer"} like send_raw.
  void send_peer_ack(std::string_view to, std::string_view mid) const;
  // Queues a tool-start notice (256 slots); Full when they are taken.
  PushResult send_outbound(RelayOutbound item) const;

  RelayStatus status() const;
  const RelayObservability& obs() const;

 private:
  // Closes the senders when the last copy of the handle goes.
  struct SenderGuard {
    explicit SenderGuard(std::shared_ptr<LinkShared> s) : shared(std::move(s)) {}
    SenderGuard(const SenderGuard&) = delete;
    SenderGuard& operator=(const SenderGuard&) = delete;
    ~SenderGuard();
    std::shared_ptr<LinkShared> shared;
  };
  std::shared_ptr<SenderGuard> guard_;
};

}  // namespace relay
