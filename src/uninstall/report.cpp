#include "uninstall/report.hpp"

namespace uninstall {

tivra_base::Json to_json(const UninstallStep& step) {
  tivra_base::Json j = tivra_base::Json::object();
  j["name"] = step.name;
  j["ok"] = step.ok;
  j["detail"] = step.detail;
  return j;
}

tivra_base::Json to_json(const UninstallReport& report) {
  tivra_base::Json j = tivra_base::Json::object();
  j["ok"] = report.ok;
  j["steps"] = tivra_base::Json::array();
  for (const auto& s : report.steps) j["steps"].push_back(to_json(s));
  j["preserved_user_data"] = tivra_base::Json::array();
  for (const auto& p : report.preserved_user_data) j["preserved_user_data"].push_back(p);
  return j;
}

}  // namespace uninstall
