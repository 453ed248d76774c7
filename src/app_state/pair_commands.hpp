#pragma once
// The pairing commands of the desktop window, as plain functions: each
// answers the JSON the page receives, or the error text shown to the user
// unchanged. The overloads without a state use the process-wide one.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_state/app_state.hpp"
#include "app_state/push_target.hpp"
#include "keystore/keystore.hpp"
#include "push_approval/card.hpp"
#include "tivra_base/json.hpp"

namespace app_state {

using CommandResult = std::expected<tivra_base::Json, std::string>;

#ifdef NDEBUG
inline constexpr bool kDebugBuild = false;
#else
inline constexpr bool kDebugBuild = true;
#endif

// The refusal of dev_set_peer outside development builds.
inline constexpr std::string_view kDevSetPeerRefused = "dev_set_peer is only available in development builds";

struct PairPayload {
  std::string url;
  std::string qr_png_b64;
  tivra_base::Json to_json() const;
};

struct PairStatus {
  bool paired = false;
  std::optional<std::string> peer_pubkey;
  std::string desktop_pubkey;
  std::string desktop_routing_pubkey;
  bool relay_connected = false;
  std::optional<std::string> relay_last_error;
  std::optional<std::string> relay_state;
  std::optional<std::uint64_t> relay_last_inbound_secs_ago;
  std::uint64_t relay_reconnects = 0;
  std::uint64_t relay_rpcs_in = 0;
  tivra_base::Json to_json() const;
};

// A fresh pairing link and its QR code; replaces the pending pairing, so
// every link shown before stops working. Error: "qr error: …".
std::expected<PairPayload, std::string> make_pair_payload(AppState& state);
CommandResult get_pair_payload(AppState& state);
CommandResult get_pair_payload();

// A pairing code for a terminal: the link and its QR code drawn in text
// (pairing::render_qr_text).
struct PairCode {
  std::string url;
  std::string qr_text;
};

// Whether a fresh code is wanted, given the pending pairing (null when none)
// and the stored phone.
using PairCodeWanted = std::function<bool(const pairing::PairSession* pending, const keystore::PeerRecord& peer)>;

// When `wanted` says so, a fresh pairing replaces the pending one (so every
// code shown before stops working) and its code is given; otherwise
// nothing. The look and the replacement are one step under the pending
// pairing's lock, which a phone's pair-init also holds throughout, so no
// pairing comes between them. Errors: "load_peer: …", or "qr error: …"
// with the pending pairing left as it was.
std::expected<std::optional<PairCode>, std::string> make_pair_code_if(AppState& state, const PairCodeWanted& wanted);

// Forgets the paired phone and the pending pairing; null.
CommandResult reset_pairing(AppState& state);
CommandResult reset_pairing();

// Stores a phone key without a routing key (such a record accepts any
// sender): development builds only; other builds answer kDevSetPeerRefused.
CommandResult dev_set_peer(std::string_view peer_pubkey_b64, bool development_build = kDebugBuild);

std::expected<PairStatus, std::string> read_pair_status(AppState& state);
CommandResult pair_status(AppState& state);
CommandResult pair_status();

// Blocks until Messages has the link (or failed); run off the main loop.
CommandResult send_imessage_pair_link(std::string_view url);

// (phone routing key, desktop routing key) of the current pairing, or
// "load peer: …" / "no phone paired yet — scan the QR first".
std::expected<std::pair<std::string, std::string>, std::string> current_pair_routing(const AppState& state);
std::expected<std::pair<std::string, std::string>, std::string> current_pair_routing();

// "deploy-<verdict>-<nanoseconds>-<sequence>".
std::string deploy_decision_id(push_approval::PushVerdict verdict);

// Pushes a deploy decision card to `target` (current_push_target: the
// phone paired now) in the background; does nothing without one. Gives
// whether a push was started.
bool fire_approval_push(PushTarget target, push_approval::PushVerdict verdict, std::string action,
                        std::optional<std::string> reviewer_summary, std::optional<std::string> context);

}  // namespace app_state
