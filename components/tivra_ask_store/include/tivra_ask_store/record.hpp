#pragma once
// One row of the asks table.
#include <cstdint>
#include <optional>
#include <string>

#include "tivra_ask_store/envelope.hpp"
#include "tivra_base/json.hpp"

namespace tivra_ask_store {

struct AskRecord {
  std::string ask_id;
  std::string source;
  std::string tmux_session;
  std::string tmux_window_id;
  std::int64_t window_index = 0;
  std::string gate_key;
  std::string state;  // "pending", "answered" or "resolved"
  std::string created_ts;
  tivra_base::Json fields;  // null when the stored text is not JSON
  std::optional<std::int64_t> answered_option;
  std::optional<std::string> answered_by;
  std::optional<std::string> answered_ts;
  std::optional<std::string> pushed_ts;
  std::int64_t push_attempts = 0;
  std::int64_t recovery_used = 0;
  std::int64_t push_confirmed = 0;
  std::int64_t blocking = 0;  // non-zero means blocking
  std::optional<double> consumed_ts;
  std::optional<std::string> resolved_ts;
  // The tag of the tmux server the ask's window is on (tivra_base::tmux_server):
  // window ids start again at @0 on every server. Empty when the poster did
  // not say (an earlier version) or a read did not ask for it.
  std::string tmux_server;

  bool is_blocking() const { return blocking != 0; }
  // The phone-facing form of this ask.
  envelope::AskEnvelope to_envelope() const;
};

}  // namespace tivra_ask_store
