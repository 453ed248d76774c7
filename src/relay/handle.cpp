#include "relay/handle.hpp"

#include <utility>

#include "relay/relay_ack.hpp"

namespace relay {

RelayHandle::RelayHandle(std::shared_ptr<LinkShared> shared)
    : guard_(std::make_shared<SenderGuard>(std::move(shared))) {}

RelayHandle::SenderGuard::~SenderGuard() {
  if (!shared) return;
  shared->envelopes.close_senders();
  shared->outbound.close_senders();
  shared->raw.close_senders();
}

std::expected<void, RelayError> RelayHandle::send(protocol::Envelope envelope) const {
  if (guard_->shared->envelopes.push(std::move(envelope)) == PushResult::Closed) {
    return std::unexpected(RelayError{});
  }
  return {};
}

void RelayHandle::send_raw(std::string text) const { (void)guard_->shared->raw.push(std::move(text)); }

void RelayHandle::send_peer_ack(std::string_view to, std::string_view mid) const {
  send_raw(peer_ack_frame(to, mid));
}

PushResult RelayHandle::send_outbound(RelayOutbound item) const {
  return guard_->shared->outbound.push(std::move(item));
}

RelayStatus RelayHandle::status() const { return guard_->shared->status.get(); }

const RelayObservability& RelayHandle::obs() const { return guard_->shared->obs; }

}  // namespace relay
