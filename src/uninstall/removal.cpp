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

Removals remove_named(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  Removals out;
  for (const auto& entry : names) {
    const std::filesystem::path path = folder / entry;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec)
      out.failures.push_back("remove " + path.string() + " failed: " + ec.message());
    else
      out.removed.push_back(entry);
  }
  return out;
}

UninstallStep removals_step(std::string name, const std::filesystem::path& folder, const Removals& removals) {
  std::string detail;
  auto add = [&detail](const std::string& part) { detail += (detail.empty() ? "" : "; ") + part; };
  if (!removals.removed.empty()) {
    std::string list;
    for (const auto& entry : removals.removed) list += (list.empty() ? "" : ", ") + entry;
    add("removed from " + folder.string() + ": " + list);
  }
  for (const auto& failure : removals.failures) add(failure);
  if (detail.empty()) detail = "nothing of Tivra's in " + folder.string() + " (already absent)";
  return {std::move(name), removals.failures.empty(), std::move(detail)};
}

}  // namespace uninstall
