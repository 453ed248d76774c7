#include "platform/user_temp_dir.hpp"

#include <unistd.h>

#include <string>

namespace platform {

std::optional<std::filesystem::path> user_temp_dir() {
  std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::string buf(n, '\0');
  if (::confstr(_CS_DARWIN_USER_TEMP_DIR, buf.data(), n) == 0) return std::nullopt;
  buf.resize(n - 1);
  if (buf.empty()) return std::nullopt;
  return std::filesystem::path(buf);
}

}  // namespace platform
