#include "platform/resource_dir.hpp"

#include <mach-o/dyld.h>

#include <string>
#include <system_error>

namespace platform {

// The bundle's Contents/Resources, beside Contents/MacOS/<program>.
std::optional<std::filesystem::path> resource_dir() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::canonical(buf.c_str(), ec);
  if (ec) return std::nullopt;
  auto dir = exe.parent_path().parent_path() / "Resources";
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return std::nullopt;
}

}  // namespace platform
