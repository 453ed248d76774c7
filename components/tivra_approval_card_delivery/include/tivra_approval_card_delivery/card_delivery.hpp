#pragma once
// Card delivery: either records that the hook posts the card itself
// (TIVRA_CARD_DELIVERY_DEFER_TO_HOOK present) or writes the ask row into
// the ask store. Every delivery leaves one line in the card-delivery log.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "tivra_approval_pipeline/contract.hpp"
#include "tivra_base/json.hpp"

namespace tivra_approval_card_delivery {

// An ask row as delivery writes it.
struct AskRow {
  std::string source;
  std::string tmux_session;
  std::string window_id;
  std::int64_t window_index = -1;
  std::string gate_key;
  tivra_base::Json fields;
  bool blocking = true;
};

// Writes the row; the new ask id, or the store's error text.
using AskRowWriter = std::function<std::expected<std::string, std::string>(const AskRow& row)>;

// The shared ask store as delivery uses it.
std::expected<std::string, std::string> write_ask_row(const AskRow& row);

class CardDeliveryService final : public tivra_approval_pipeline::CardDelivery {
 public:
  CardDeliveryService();
  explicit CardDeliveryService(AskRowWriter writer);
  tivra_approval_pipeline::CardReceipt deliver(tivra_approval_pipeline::CardContent card,
                                               bool is_decision) const override;

 private:
  AskRowWriter writer_;
};

// "card-<kind>-<unix nanoseconds>-<process-wide sequence>".
std::string unique_gate_key(const std::string& kind);

// The other-side text with "Recommendation: ..." appended when the
// recommendation is not blank.
std::string other_side_with_recommendation(const std::string& other_side, const std::string& recommendation);

// Appends `value` (with a trailing `ts` added to an object that has none) as
// one line to `file_name` in TIVRA_CARD_LOG_DIR, else $HOME/.claude. Never
// fails; a line that cannot be written is lost.
void central_log(const std::string& file_name, tivra_base::Json value);

}  // namespace tivra_approval_card_delivery
