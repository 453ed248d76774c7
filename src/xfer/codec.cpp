#include "xfer/codec.hpp"

#include <zlib.h>

#include "tivra_base/encoding.hpp"

namespace xfer {

std::string sha256_hex(std::string_view bytes) { return tivra_base::sha256_hex(bytes); }

std::expected<std::string, CodecError> deflate(std::string_view bytes) {
  z_stream zs{};
  // Negative window bits: raw DEFLATE without the zlib wrapper.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(CodecError{"deflate init failed"});
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(bytes.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = ::deflate(&zs, Z_FINISH);
  const std::size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(CodecError{std::string("deflate failed: ") + (zs.msg ? zs.msg : "stream not finished")});
  out.resize(produced);
  return out;
}

}  // namespace xfer
