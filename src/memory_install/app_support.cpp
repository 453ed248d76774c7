#include "memory_install/app_support.hpp"

#include "tivra_base/paths.hpp"

namespace memory_install {

std::expected<std::filesystem::path, std::string> app_support_dir() {
  if (!tivra_base::paths::home()) return std::unexpected(std::string("could not resolve HOME"));
  return tivra_base::paths::app_support_dir();
}

}  // namespace memory_install

namespace memory_install {

std::optional<std::string> detect() {
  auto support = app_support_dir();
  if (!support) return std::nullopt;
  const auto python = *support / "memory-venv" / "bin" / "python3";
  const auto server = *support / "memory-src" / "memory" / "server.py";
  const auto launcher = *support / "tivra-memory-mcp.sh";
  std::error_code ec;
  for (const auto& p : {python, server, launcher})
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return "memory ready (venv " + python.string() + ", launcher " + launcher.string() + ")";
}

}  // namespace memory_install
