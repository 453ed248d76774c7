#include "platform/os_version.hpp"
#include "tivra_base/files.hpp"

namespace platform {

std::optional<std::string> os_product_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = tivra_base::read_file(path, 64 * 1024, true);
    if (text) return version_from_os_release(*text);
  }
  return std::nullopt;
}

}  // namespace platform
