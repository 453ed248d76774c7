#pragma once
// Pairing a phone where there is no window to show the code: the pairing
// code (its link and its QR code drawn in text) goes to the terminal the
// program was started in and to the trace log, whenever no phone is paired
// and no code can pair one, and to a later start in a terminal that asks
// for one.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.hpp"

namespace window {

inline constexpr std::string_view kNoPhonePairedHeadline =
    "[tivra] No phone is paired. To pair one, scan this code with the Tivra app on the phone, or open the link "
    "below on the phone:";
inline constexpr std::string_view kAlreadyRunningHeadline =
    "[tivra] Tivra is already running. To pair a phone with it, scan this code with the Tivra app on the phone, or "
    "open the link below on the phone:";
// The trace log's copy of the code a later start prints.
inline constexpr std::string_view kLaterStartCodeHeadline =
    "[tivra] a later start asked for a pairing code; it printed this one (codes printed before no longer pair):";

// The headline, the code drawn in text and the link, each line ending in a
// line feed.
std::string pairing_code_block(std::string_view headline, std::string_view qr_text, std::string_view url);

struct PairingCodeOutput {
  std::function<void(std::string_view)> terminal;  // where the user started the program
  std::function<void(std::string_view)> log;       // the trace log
};

class HeadlessPairing {
 public:
  HeadlessPairing(app_state::AppState& state, PairingCodeOutput output);

  // One look at the pairing. With no phone paired, a fresh code is printed
  // when none is pending (at the start, after the phone's code was used and
  // the phone is gone) or when the pairing has just gone away (a code still
  // pending from before then was printed elsewhere, long ago). Nothing is
  // printed while a phone is paired. Called from one thread at a time.
  void look();

  // A fresh code asked for by a later start, whatever is paired: its link,
  // or why there is none. The trace log gets the code too; the later start
  // prints it in its terminal. Safe beside look().
  std::expected<std::string, std::string> code_for_later_start();

  // look() now and then every `interval`, on a thread of its own, for the
  // life of the process (the pairing can also go away outside the program:
  // its record removed). Without a thread, one look now.
  void watch(std::chrono::milliseconds interval);

 private:
  app_state::AppState& state_;
  PairingCodeOutput output_;
  // Only look() uses these.
  std::optional<bool> was_paired_;
  std::string last_error_;
};

}  // namespace window
