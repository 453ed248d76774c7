// Card delivery's road into the shared ask store (for callers that do not
// post the card themselves).
#include "tivra_approval_card_delivery/card_delivery.hpp"
#include "tivra_ask_store/store.hpp"

namespace tivra_approval_card_delivery {

std::expected<std::string, std::string> write_ask_row(const AskRow& row) {
  const auto path = tivra_ask_store::db_path();
  (void)tivra_ask_store::init_db(path);
  auto created = tivra_ask_store::create_ask(path, row.source, row.tmux_session, row.window_id, row.window_index,
                                             row.gate_key, row.fields, std::nullopt, row.blocking);
  if (!created) return std::unexpected(created.error().message());
  return created->record.ask_id;
}

}  // namespace tivra_approval_card_delivery
