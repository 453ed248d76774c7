#include "tivra_base/paths.hpp"

#include "tivra_base/env.hpp"

namespace tivra_base::paths {
namespace fs = std::filesystem;

std::optional<fs::path> home() {
  auto h = env_get("HOME");
  if (!h) return std::nullopt;
  return fs::path(*h);
}

fs::path home_or_dot() { return home().value_or(fs::path(".")); }

fs::path logs_dir() { return home_or_dot() / "Library/Logs"; }

fs::path app_data_dir() { return home_or_dot() / "Library/Application Support/com.tivra.desktop"; }

fs::path app_support_dir() { return home_or_dot() / "Library/Application Support/Tivra"; }

fs::path claude_home_dir() { return home_or_dot() / ".claude"; }

fs::path ride1_config_dir() {
  if (auto v = env_non_empty("TIVRA_RIDE1_CONFIG_DIR")) return fs::path(*v);
  return app_data_dir() / "claude-config";
}

}  // namespace tivra_base::paths
