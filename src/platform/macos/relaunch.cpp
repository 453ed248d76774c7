#include "platform/relaunch.hpp"

#include <mach-o/dyld.h>

#include <vector>

#include "tivra_base/long_child.hpp"

namespace platform {

std::optional<std::filesystem::path> app_bundle_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  std::filesystem::path p(buf.data());
  for (auto dir = p.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (dir.extension() == ".app") return dir;
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

std::expected<void, std::string> open_application(const std::filesystem::path& bundle) {
  auto r = tivra_base::spawn_detached({"/usr/bin/open", bundle.string()});
  if (!r) return std::unexpected(r.error().text);
  return {};
}

}  // namespace platform

namespace platform {

// `open` hands the bundle to LaunchServices, which starts it once the
// exiting instance is gone.
void await_replaced_instance() {}

}  // namespace platform
