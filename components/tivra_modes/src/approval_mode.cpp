#include "tivra_modes/approval_mode.hpp"

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"

namespace approval_mode {

bool is_standard_mode_at(const std::filesystem::path& path) {
  auto text = tivra_base::read_file(path, 1024 * 1024);
  if (!text) return false;
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed) return false;
  return tivra_base::get_string(*parsed, "mode") == std::optional<std::string>("standard");
}

bool is_standard_mode() {
  auto home = tivra_base::env_get("HOME");
  if (!home) return false;
  return is_standard_mode_at(std::filesystem::path(*home) / ".claude" / "tivra_approval_mode.json");
}

}  // namespace approval_mode
