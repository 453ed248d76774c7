#include "window/assets.hpp"

#include "window/app_config.hpp"

namespace window {

std::optional<Asset> find_asset(std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  if (auto q = request_path.find_first_of("?#"); q != std::string_view::npos) request_path = request_path.substr(0, q);
  if (request_path.empty()) request_path = START_PAGE;
  if (request_path.find("..") != std::string_view::npos) return std::nullopt;
  for (const Asset& a : packed_assets())
    if (a.path == request_path) return a;
  return std::nullopt;
}

}  // namespace window
