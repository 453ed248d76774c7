#pragma once
// The pairing link as QR modules: model 2, the smallest version that holds
// the text at the error correction asked for. The window's PNG and the
// terminal's text drawing are both made here.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pairing {

// Light modules every side of the code, as a reader needs them.
inline constexpr int kQrQuietZone = 4;

struct QrError {
  std::string text;  // "encode: …" or "png: …"
  const std::string& message() const { return text; }
};

struct QrModules {
  int width = 0;                    // modules per side, without the quiet zone
  std::vector<unsigned char> dark;  // row by row, 1 for a dark module

  bool is_dark(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x] != 0; }
};

enum class QrCorrection {
  Low,     // level L: about 7 % of the code may be lost
  Medium,  // level M: about 15 %
};

std::expected<QrModules, QrError> encode_qr(std::string_view text, QrCorrection correction);

}  // namespace pairing
