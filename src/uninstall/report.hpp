#pragma once
// What uninstall tells the window: one line per step, in the order the
// steps ran, and the user data it left in place.
#include <string>
#include <vector>

#include "tivra_base/json.hpp"

namespace uninstall {

struct UninstallStep {
  std::string name;
  bool ok = false;  // reached its goal, "already absent" included
  std::string detail;
};

struct UninstallReport {
  bool ok = false;  // every step ok
  std::vector<UninstallStep> steps;
  std::vector<std::string> preserved_user_data;  // full paths
};

tivra_base::Json to_json(const UninstallStep& step);
tivra_base::Json to_json(const UninstallReport& report);

}  // namespace uninstall
