// The permission card from the pre-judge's sentences: the fixed fallback
// prose of the card-prose floors, no language model.
#include "tivra_approval_card_delivery/permission_card_writer.hpp"

#include "tivra_approval_permission_card_writer/permission_card_writer.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/prose.hpp"

namespace tivra_approval_card_delivery {

tivra_approval_pipeline::CardContent HookPermissionCardWriter::write(
    tivra_approval_pipeline::PermissionCardInput input) const {
  const auto action = tivra_base::utf8::trim(input.resolved_action);
  const auto stakes = tivra_base::utf8::trim(input.stakes);
  const auto prose = tivra_card_prose::prose::substantive_fallback_prose(action, "", stakes);
  return tivra_approval_permission_card_writer::prose_to_card_content(prose, input);
}

}  // namespace tivra_approval_card_delivery
