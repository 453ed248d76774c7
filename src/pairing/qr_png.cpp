#include "pairing/qr_png.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pairing {
namespace {

constexpr int kMinSide = 512;

void write_to_string(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), len);
}
void flush_nothing(png_structp) {}

[[noreturn]] void on_png_error(png_structp png, png_const_charp msg) {
  auto* err = static_cast<std::string*>(png_get_error_ptr(png));
  if (err) *err = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

std::expected<std::string, QrError> encode_png(const std::vector<unsigned char>& pixels, int side) {
  std::string out;
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (!png) return std::unexpected(QrError{"png: cannot create writer"});
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(QrError{"png: cannot create info"});
  }
  // libpng reports errors by longjmp; nothing with a destructor lives
  // between here and the end of the writes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(QrError{"png: " + error});
  }
  png_set_write_fn(png, &out, write_to_string, flush_nothing);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<std::size_t>(y) * side));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::expected<QrImage, QrError> render_qr_png(std::string_view text) {
  auto code = encode_qr(text, QrCorrection::Medium);
  if (!code) return std::unexpected(code.error());

  QrImage image;
  image.modules = code->width;
  int with_zone = code->width + 2 * kQrQuietZone;
  image.module_px = std::max(1, (kMinSide + with_zone - 1) / with_zone);
  image.side_px = with_zone * image.module_px;

  std::vector<unsigned char> pixels(static_cast<std::size_t>(image.side_px) * image.side_px, 255);
  for (int my = 0; my < code->width; ++my)
    for (int mx = 0; mx < code->width; ++mx) {
      if (!code->is_dark(mx, my)) continue;
      int x0 = (mx + kQrQuietZone) * image.module_px, y0 = (my + kQrQuietZone) * image.module_px;
      for (int y = y0; y < y0 + image.module_px; ++y)
        std::memset(&pixels[static_cast<std::size_t>(y) * image.side_px + x0], 0, image.module_px);
    }
  auto png = encode_png(pixels, image.side_px);
  if (!png) return std::unexpected(png.error());
  image.png = std::move(*png);
  return image;
}

}  // namespace pairing
