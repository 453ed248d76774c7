#pragma once
// The window's page, packed into the program at build time from dist/.
#include <optional>
#include <span>
#include <string_view>

namespace window {

struct Asset {
  std::string_view path;  // relative to dist/, e.g. "index.html"
  std::string_view mime;
  std::string_view bytes;
};

// Every packed file (defined by the generated source).
std::span<const Asset> packed_assets();

// The asset for a request path ("/", "/index.html", "app.js"); "/" and ""
// give the start page. Paths that climb out ("..") find nothing.
std::optional<Asset> find_asset(std::string_view request_path);

}  // namespace window
