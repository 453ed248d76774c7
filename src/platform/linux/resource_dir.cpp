#include "platform/resource_dir.hpp"

#include <system_error>

namespace platform {

// A build folder or an unpacked release keeps `resources/` beside the
// program; an installed one keeps it under `<prefix>/share/tivra/`.
std::optional<std::filesystem::path> resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto dir = exe.parent_path();
  for (const auto& candidate : {dir / "resources", dir.parent_path() / "share/tivra/resources"})
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
  return std::nullopt;
}

}  // namespace platform
