#pragma once
// The pairing link as a QR code PNG: model 2, level M, the smallest version
// that holds the text, a 4-module quiet zone, 8-bit grey, each module
// ceil(512 / (modules + 8)) pixels so the image is at least 512 pixels.
#include <expected>
#include <string>
#include <string_view>

#include "pairing/qr_modules.hpp"

namespace pairing {

struct QrImage {
  std::string png;
  int modules = 0;     // modules per side, without the quiet zone
  int module_px = 0;
  int side_px = 0;
};

std::expected<QrImage, QrError> render_qr_png(std::string_view text);

}  // namespace pairing
