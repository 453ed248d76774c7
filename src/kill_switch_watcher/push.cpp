#include <fmt/format.h>

#include "app_state/push_target.hpp"
#include "kill_switch_watcher/watcher.hpp"
#include "push_approval/send.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/computer_word.hpp"

namespace kill_switch_watcher {
namespace {

using push_approval::PushError;

std::string gb_text(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1073741824.0); }

push_approval::ApprovalCard base_card(const PushTarget& target, std::string decision_id) {
  push_approval::ApprovalCard card;
  card.user_id = target.user_id;
  card.owner_pubkey_b64 = target.owner_pubkey_b64;
  card.decision_id = std::move(decision_id);
  card.verdict = push_approval::PushVerdict::Block;
  return card;
}

}  // namespace

PushTarget owner_push_target() {
  auto current = app_state::current_push_target();
  return PushTarget{std::move(current.user_id), std::move(current.routing_key)};
}

void send_recommend_card(const Env& env, const std::optional<TickSignals>& signals) {
  auto card = base_card(env.target(), "ks-recommend");
  if (signals) {
    card.action = "Tivra is running " + std::to_string(signals->claude_count) + " background Claude tasks using " +
                  gb_text(signals->claude_rss_bytes) +
                  " GB - that looks like a runaway. Turn the kill switch On to stop new tasks?";
    card.context =
        "Tivra spotted a lot of Claude tasks running at once on your " TIVRA_COMPUTER ". They are still running; turning the kill "
        "switch On only stops NEW ones from starting.";
    auto sent = env.send_card(card);
    if (sent) return tivra_base::log_line("[tivra-ks-watcher] RECOMMEND card sent (decision_id=ks-recommend)");
    if (sent.error().kind == PushError::Kind::NoToken)
      return tivra_base::log_line(
          "[tivra-ks-watcher] RECOMMEND card not sent: no push token (un-provisioned " TIVRA_COMPUTER ") — non-fatal");
    if (sent.error().kind == PushError::Kind::NoTarget)
      return tivra_base::log_line(
          "[tivra-ks-watcher] RECOMMEND card not sent: no push target (" TIVRA_COMPUTER " not paired yet) — non-fatal");
    return tivra_base::log_line("[tivra-ks-watcher] RECOMMEND card send failed (non-fatal): " +
                                sent.error().message());
  }
  card.action =
      "Tivra detected a likely runaway of background Claude tasks on your " TIVRA_COMPUTER ". Turn the kill switch On to stop new "
      "tasks?";
  auto sent = env.send_card(card);
  if (sent) return tivra_base::log_line("[tivra-ks-watcher] RECOMMEND card (generic) sent");
  tivra_base::log_line("[tivra-ks-watcher] RECOMMEND card (generic) not sent (non-fatal): " + sent.error().message());
}

bool send_blind_warning(const Env& env) {
  auto card = base_card(env.target(), "ks-watcher-blind");
  card.action =
      "Tivra can't read your " TIVRA_COMPUTER "'s system health right now, so it can't watch for runaway Claude tasks. Turn the "
      "kill switch On if you want to be safe?";
  card.context =
      "Tivra's runaway brake checks how many Claude tasks are running and how much memory they use. Those checks "
      "are failing on your " TIVRA_COMPUTER ", so the automatic protection is paused until they recover. Turning the kill switch On "
      "stops new tasks from starting in the meantime.";
  auto sent = env.send_card(card);
  if (sent) {
    tivra_base::log_line("[tivra-ks-watcher] BLIND warning sent (decision_id=ks-watcher-blind)");
    return true;
  }
  if (sent.error().kind == PushError::Kind::NoToken) {
    tivra_base::log_line("[tivra-ks-watcher] BLIND warning not sent: no push token (un-provisioned " TIVRA_COMPUTER ") — non-fatal");
    return true;
  }
  if (sent.error().kind == PushError::Kind::NoTarget) {
    tivra_base::log_line("[tivra-ks-watcher] BLIND warning not sent: no push target (" TIVRA_COMPUTER " not paired yet) — non-fatal");
    return true;
  }
  tivra_base::log_line(
      "[tivra-ks-watcher] BLIND warning send FAILED (transient, NOT arming cooldown — will retry next tick): " +
      sent.error().message());
  return false;
}

void send_recommend_clear(const Env& env) {
  const auto target = env.target();
  push_approval::ClearCard clear;
  clear.user_id = target.user_id;
  clear.owner_pubkey_b64 = target.owner_pubkey_b64;
  clear.decision_id = "ks-recommend";
  clear.action = "The Claude task runaway has cleared - nothing to do.";
  auto sent = env.send_clear(clear);
  if (sent) return tivra_base::log_line("[tivra-ks-watcher] RECOMMEND clear sent (banner collapses)");
  tivra_base::log_line("[tivra-ks-watcher] RECOMMEND clear not sent (non-fatal): " + sent.error().message());
}

}  // namespace kill_switch_watcher
