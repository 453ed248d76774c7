#pragma once
// One preflight check result, and the setup blocker a list of them gives.
#include <optional>
#include <string>
#include <vector>

namespace preflight {

struct PreflightItem {
  std::string name;
  std::string detail;
  bool ok = false;
  bool advisory = false;

  static PreflightItem pass(std::string name, bool advisory, std::string detail) {
    return {std::move(name), std::move(detail), true, advisory};
  }
};

struct ItemBlocker {
  std::string message;
  std::string action;
};

// The first item that failed and is not advisory: its detail, with the
// action "offline" for the relay item and "retry" otherwise.
std::optional<ItemBlocker> blocker_from(const std::vector<PreflightItem>& items);

}  // namespace preflight
