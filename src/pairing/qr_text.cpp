#include "pairing/qr_text.hpp"

namespace pairing {
namespace {

constexpr std::string_view kBothRows = "\u2588";  // █
constexpr std::string_view kTopRow = "\u2580";    // ▀
constexpr std::string_view kBottomRow = "\u2584"; // ▄

// Whether the module at (x, y), counted with the quiet zone, is drawn: a
// light module or the quiet zone. Past the last row nothing is.
bool drawn_as_block(const QrModules& code, int x, int y) {
  const int side = code.width + 2 * kQrQuietZone;
  if (y >= side) return false;
  const int mx = x - kQrQuietZone, my = y - kQrQuietZone;
  if (mx < 0 || my < 0 || mx >= code.width || my >= code.width) return true;
  return !code.is_dark(mx, my);
}

}  // namespace

std::expected<std::string, QrError> render_qr_text(std::string_view text) {
  auto code = encode_qr(text, QrCorrection::Low);
  if (!code) return std::unexpected(code.error());
  const int side = code->width + 2 * kQrQuietZone;
  std::string out;
  out.reserve(static_cast<std::size_t>(side) * (side + 1) / 2 * 3 + side);
  for (int y = 0; y < side; y += 2) {
    for (int x = 0; x < side; ++x) {
      const bool top = drawn_as_block(*code, x, y), bottom = drawn_as_block(*code, x, y + 1);
      if (top && bottom) out += kBothRows;
      else if (top) out += kTopRow;
      else if (bottom) out += kBottomRow;
      else out += ' ';
    }
    out += '\n';
  }
  return out;
}

}  // namespace pairing
