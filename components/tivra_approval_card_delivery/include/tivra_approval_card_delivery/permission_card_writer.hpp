#pragma once
// The hook's permission-card writer: composes the card from the
// pre-judge's sentences with the fixed fallback prose, no language model.
#include "tivra_approval_pipeline/contract.hpp"

namespace tivra_approval_card_delivery {

class HookPermissionCardWriter final : public tivra_approval_pipeline::PermissionCardWriter {
 public:
  tivra_approval_pipeline::CardContent write(tivra_approval_pipeline::PermissionCardInput input) const override;
};

}  // namespace tivra_approval_card_delivery
