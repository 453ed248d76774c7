#include "app_state/paths.hpp"

#include "tivra_base/env.hpp"
#include "tivra_base/paths.hpp"

namespace app_state {

std::filesystem::path data_dir_for_db() { return tivra_base::paths::app_data_dir(); }

std::filesystem::path upload_dir() {
  if (auto v = tivra_base::env_get("TIVRA_UPLOAD_DIR")) return std::filesystem::path(*v);
  return tivra_base::paths::app_support_dir() / "uploads";
}

}  // namespace app_state
