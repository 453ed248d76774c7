#include "window/headless_pairing.hpp"

#include <thread>
#include <utility>

#include "app_state/pair_commands.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"

namespace window {

std::string pairing_code_block(std::string_view headline, std::string_view qr_text, std::string_view url) {
  std::string block;
  block.reserve(headline.size() + qr_text.size() + url.size() + 2);
  block.append(headline).push_back('\n');
  block.append(qr_text);
  block.append(url).push_back('\n');
  return block;
}

HeadlessPairing::HeadlessPairing(app_state::AppState& state, PairingCodeOutput output)
    : state_(state), output_(std::move(output)) {}

void HeadlessPairing::look() {
  bool paired_now = false;
  const bool pairing_went_away = was_paired_.value_or(false);
  auto made = app_state::make_pair_code_if(
      state_, [&](const pairing::PairSession* pending, const keystore::PeerRecord& peer) {
        paired_now = peer.paired();
        return !paired_now && (pending == nullptr || pairing_went_away);
      });
  if (!made) {
    // A pairing record that cannot be read pairs no phone either; said
    // once, not every look.
    if (made.error() != last_error_) tivra_base::logf("[tivra] no pairing code can be made: {}", made.error());
    last_error_ = made.error();
    return;
  }
  last_error_.clear();
  was_paired_ = paired_now;
  if (!*made) return;
  const std::string block = pairing_code_block(kNoPhonePairedHeadline, (*made)->qr_text, (*made)->url);
  if (output_.log) output_.log(block);
  if (output_.terminal) output_.terminal(block);
}

std::expected<std::string, std::string> HeadlessPairing::code_for_later_start() {
  auto made = app_state::make_pair_code_if(state_, [](const pairing::PairSession*, const keystore::PeerRecord&) {
    return true;
  });
  if (!made) {
    tivra_base::logf("[tivra] a later start asked for a pairing code; none could be made: {}", made.error());
    return std::unexpected(made.error());
  }
  if (output_.log) output_.log(pairing_code_block(kLaterStartCodeHeadline, (*made)->qr_text, (*made)->url));
  return (*made)->url;
}

void HeadlessPairing::watch(std::chrono::milliseconds interval) {
  try {
    tivra_base::start_detached_thread("tivra-pair-code", [this, interval] {
      for (;;) {
        look();
        std::this_thread::sleep_for(interval);
      }
    });
  } catch (const std::exception& e) {
    tivra_base::logf("[tivra] the pairing code watcher could not start ({}); a code is printed now only", e.what());
    look();
  }
}

}  // namespace window
