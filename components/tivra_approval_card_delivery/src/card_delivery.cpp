#include "tivra_approval_card_delivery/card_delivery.hpp"

#include <atomic>
#include <chrono>

#include "tivra_base/env.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_approval_card_delivery {

namespace {

using tivra_approval_pipeline::CardContent;
using tivra_approval_pipeline::CardReceipt;
using tivra_approval_pipeline::CardRole;
using tivra_base::Json;

constexpr const char* kLogFile = "tivra_card_delivery.log";

std::atomic<std::uint64_t> g_sequence{0};

Json card_fields(const CardContent& card, const std::string& kind) {
  Json fields = Json::object();
  fields["headline"] = card.headline;
  fields["work_context"] = card.work_context;
  fields["why_gated"] = card.why_gated;
  fields["the_other_side"] = other_side_with_recommendation(card.the_other_side, card.recommendation);
  fields["recommendation"] = card.recommendation;
  Json options = Json::array();
  int number = 1;
  for (const auto& option : card.options) {
    Json o = Json::object();
    o["number"] = number++;
    o["label"] = option.label;
    o["role"] = tivra_approval_pipeline::role_word(option.role);
    options.push_back(std::move(o));
  }
  fields["options"] = std::move(options);
  fields["tool"] = "tivra_card";
  fields["tier"] = "T4";
  fields["risk_class"] = "neutral";
  fields["card_kind"] = kind;
  return fields;
}

}  // namespace

std::string unique_gate_key(const std::string& kind) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const auto seq = g_sequence.fetch_add(1);
  return "card-" + kind + "-" + std::to_string(nanos) + "-" + std::to_string(seq);
}

std::string other_side_with_recommendation(const std::string& other_side, const std::string& recommendation) {
  const auto rec = tivra_base::utf8::trim(recommendation);
  if (rec.empty()) return other_side;
  std::string out = other_side;
  if (!tivra_base::utf8::trim(other_side).empty()) out += "\n\n";
  out += "Recommendation: ";
  out += rec;
  return out;
}

CardDeliveryService::CardDeliveryService() : CardDeliveryService(write_ask_row) {}

CardDeliveryService::CardDeliveryService(AskRowWriter writer) : writer_(std::move(writer)) {}

CardReceipt CardDeliveryService::deliver(CardContent card, bool is_decision) const {
  const std::string kind = is_decision ? "decision" : "permission";
  bool has_discuss = false;
  for (const auto& option : card.options) has_discuss = has_discuss || option.role == CardRole::Discuss;
  if (!has_discuss) card.options.push_back({"Discuss this", CardRole::Discuss});

  if (tivra_base::env_is_set("TIVRA_CARD_DELIVERY_DEFER_TO_HOOK")) {
    Json line = Json::object();
    line["event"] = "delivered_deferred_to_hook_transport";
    line["kind"] = kind;
    line["options"] = card.options.size();
    central_log(kLogFile, std::move(line));
    return CardReceipt{tivra_approval_pipeline::kDeferredAskId, std::move(card), is_decision};
  }

  AskRow row{"hook", "tivra", "@tivra-card", -1, unique_gate_key(kind), card_fields(card, kind), !is_decision};
  auto written = writer_(row);
  Json line = Json::object();
  if (!written) {
    line["event"] = "deliver_persist_failed";
    line["kind"] = kind;
    line["gate_key"] = row.gate_key;
    line["error"] = tivra_base::scrub_secrets(written.error());
    central_log(kLogFile, std::move(line));
    return CardReceipt{"ask-card-unpersisted-" + row.gate_key, std::move(card), is_decision};
  }
  line["event"] = "delivered";
  line["ask_id"] = *written;
  line["kind"] = kind;
  line["blocking"] = !is_decision;
  line["options"] = card.options.size();
  central_log(kLogFile, std::move(line));
  return CardReceipt{*written, std::move(card), is_decision};
}

}  // namespace tivra_approval_card_delivery
