#include "pairing/qr_modules.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pairing {
namespace {

struct QrencodeFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

std::expected<QrModules, QrError> encode_qr(std::string_view text, QrCorrection correction) {
  std::string owned(text);
  errno = 0;
  const QRecLevel level = correction == QrCorrection::Low ? QR_ECLEVEL_L : QR_ECLEVEL_M;
  std::unique_ptr<QRcode, QrencodeFree> code(QRcode_encodeString(owned.c_str(), 0, level, QR_MODE_8, 1));
  if (!code) return std::unexpected(QrError{"encode: " + std::string(errno ? std::strerror(errno) : "failed")});
  QrModules modules;
  modules.width = code->width;
  const std::size_t count = static_cast<std::size_t>(code->width) * code->width;
  modules.dark.resize(count);
  for (std::size_t i = 0; i < count; ++i) modules.dark[i] = code->data[i] & 1;
  return modules;
}

}  // namespace pairing
