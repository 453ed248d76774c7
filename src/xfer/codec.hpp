#pragma once
// Byte helpers of chunked transfers: digests and raw DEFLATE.
#include <expected>
#include <string>
#include <string_view>

namespace xfer {

struct CodecError {
  std::string text;
  const std::string& message() const { return text; }
};

// SHA-256 as 64 lower-case hex characters.
std::string sha256_hex(std::string_view bytes);

// Raw DEFLATE stream (no zlib header or trailer), compression level 6.
std::expected<std::string, CodecError> deflate(std::string_view bytes);

}  // namespace xfer
