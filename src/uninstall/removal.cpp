#include "uninstall/removal.hpp"

#include <sys/stat.h>

#include <system_error>

namespace uninstall {
namespace {

// Metadata that cannot be read (missing, a dangling link, no permission
// to look) counts as already absent.
bool present(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

UninstallStep removal_step(std::string name, const std::filesystem::path& path, bool whole_tree) {
  if (!present(path)) return {std::move(name), true, path.string() + " (already absent)"};
  std::error_code ec;
  if (whole_tree)
    std::filesystem::remove_all(path, ec);
  else
    std::filesystem::remove(path, ec);
  if (ec) return {std::move(name), false, "remove " + path.string() + " failed: " + ec.message()};
  return {std::move(name), true, "removed " + path.string()};
}

}  // namespace

UninstallStep remove_dir(std::string name, const std::filesystem::path& path) {
  return removal_step(std::move(name), path, true);
}

UninstallStep remove_file(std::string name, const std::filesystem::path& path) {
  return removal_step(std::move(name), path, false);
}

}  // namespace uninstall
