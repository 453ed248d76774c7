#include "window/later_start.hpp"

#include <algorithm>
#include <string>

#include "pairing/qr_text.hpp"
#include "tivra_base/log.hpp"
#include "window/headless_pairing.hpp"

namespace window {
namespace {

// A link as the running instance makes them: the pairing scheme, printable
// ASCII (its values are form-encoded), one line.
bool looks_like_pairing_link(std::string_view link) {
  return link.starts_with("tivra://pair?") &&
         std::ranges::all_of(link, [](char c) { return c > ' ' && c < 0x7f; });
}

std::string later_start_terminal_text(const InstanceClaim& claim) {
  if (claim.pairing_link) {
    const std::string& link = *claim.pairing_link;
    if (!looks_like_pairing_link(link))
      return "[tivra] Tivra is already running, but its answer was no pairing link; this start ends.\n";
    auto drawn = pairing::render_qr_text(link);
    if (!drawn)
      return "[tivra] Tivra is already running. To pair a phone with it, open this link on the phone (the code "
             "could not be drawn: " + drawn.error().message() + "):\n" + link + "\n";
    return pairing_code_block(kAlreadyRunningHeadline, *drawn, link);
  }
  if (claim.detail == kHandOverFocused)
    return "[tivra] Tivra is already running with its window, which was brought forward: pair the phone from "
           "there.\n";
  if (claim.detail == kHandOverStarting)
    return "[tivra] Tivra is still starting; run this again in a moment for a pairing code.\n";
  if (claim.detail.starts_with(kHandOverNoPairingCode))
    return "[tivra] Tivra is already running, but it could not make a pairing code: " +
           claim.detail.substr(kHandOverNoPairingCode.size()) + "\n";
  return "[tivra] Tivra is already running, but it did not answer (" + claim.detail + "); this start ends.\n";
}

}  // namespace

HandOverAsk later_start_ask(const LaunchOutput& output) {
  return output.is_terminal() ? HandOverAsk::PairingCode : HandOverAsk::Focus;
}

void report_later_start(const InstanceClaim& claim, HandOverAsk ask, const LaunchOutput& output) {
  if (ask == HandOverAsk::Focus) {
    tivra_base::logf("[tivra] another instance is running; asked it to show its window, this launch ends ({})",
                     claim.detail);
    return;
  }
  // The running instance logs the code it made; this start prints it.
  tivra_base::logf("[tivra] another instance is running; asked it for a pairing code, this launch ends ({})",
                   claim.detail);
  output.write(later_start_terminal_text(claim));
}

}  // namespace window
