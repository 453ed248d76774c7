#pragma once
// Whom a card for the phone is pushed to: the phone paired now, by its
// routing key at the relay and the relay user id its own pair stored. A
// phone unpaired, or paired before it, is never a target: its rows stay in
// the pair store (they come back if it pairs again), but nothing is sent
// to it.
#include <expected>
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

// The pair id of the phone paired now (`pair_store::pair_id_for` of its
// routing key and `desktop_key`); none when no phone is paired; an error
// when the pairing cannot be read, so that a read that failed is never
// taken for an Unpair.
std::expected<std::optional<std::string>, std::string> current_pair_id(std::string_view desktop_key);
// The same for the process's state (none before it is built).
std::expected<std::optional<std::string>, std::string> current_pair_id();

}  // namespace app_state
