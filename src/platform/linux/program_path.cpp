#include "platform/program_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace platform {
namespace {

bool is_program_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> installed_program_at(const std::filesystem::path& link) {
  if (is_program_file(link)) return link;
  constexpr std::string_view kReplaced = " (deleted)";
  std::string path = link.native();
  if (path.ends_with(kReplaced)) {
    path.resize(path.size() - kReplaced.size());
    if (is_program_file(path)) return std::filesystem::path(path);
  }
  return std::unexpected("Tivra's program is no longer at " + path + "; start Tivra from where it is installed now.");
}

std::expected<std::filesystem::path, std::string> installed_program_path() {
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return installed_program_at(link);
}

}  // namespace platform
