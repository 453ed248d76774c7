#include "preflight/item.hpp"

namespace preflight {

std::optional<ItemBlocker> blocker_from(const std::vector<PreflightItem>& items) {
  for (const auto& item : items)
    if (!item.ok && !item.advisory) return ItemBlocker{item.detail, item.name == "relay" ? "offline" : "retry"};
  return std::nullopt;
}

}  // namespace preflight
