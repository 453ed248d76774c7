#include "uninstall/home.hpp"

#include <cstdlib>

#include "tivra_base/utf8.hpp"

namespace uninstall {

std::expected<std::filesystem::path, std::string> resolve_home() {
  const char* raw = std::getenv("HOME");
  if (!raw) return std::unexpected(std::string("environment variable not found"));
  std::string_view value(raw);
  if (!tivra_base::utf8::is_valid(value)) return std::unexpected(std::string("environment variable was not valid unicode"));
  std::filesystem::path home(value);
  if (!home.is_absolute()) return std::unexpected("HOME is not an absolute path: \"" + std::string(value) + "\"");
  return home;
}

bool home_is_set() { return std::getenv("HOME") != nullptr; }

}  // namespace uninstall
