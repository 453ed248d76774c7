#pragma once
// Whom a card for the phone is pushed to: the phone paired now, by its
// routing key at the relay and the relay user id its own pair stored. A
// phone unpaired, or paired before it, is never a target: its rows stay in
// the pair store (they come back if it pairs again), but nothing is sent
// to it.
#include <optional>
#include <string>
#include <string_view>

namespace pair_store { class Database; }

namespace app_state {

struct AppState;

struct PushTarget {
  std::string user_id;                     // the owner's relay user id (as stored; the sender trims it)
  std::optional<std::string> routing_key;  // the paired phone's routing key, trimmed; none when blank
  // A target exists when the user id is not blank or a routing key is known.
  bool exists() const;
};

// The target of the phone paired now (the peer file); an empty one (no
// target) without a paired phone. The user id is the setting
// "owner_user_id" of that phone's pair in `store`, the pair named by the
// phone's routing key and `desktop_key` (the identity's Ed25519 key). Read
// failures count as absent values.
PushTarget current_push_target(pair_store::Database& store, std::string_view desktop_key);
// The same with the state's store and identity.
PushTarget current_push_target(const AppState& state);
// The same for the process's state.
PushTarget current_push_target();

}  // namespace app_state
