#include "xfer/codec.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

std::string inflate_raw(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

TEST(XferCodec, RawDeflateRoundTripsWithoutZlibHeader) {
  for (const std::string& text : {std::string(), std::string("hello"), std::string(100000, 'x') + "tail"}) {
    auto packed = xfer::deflate(text);
    ASSERT_TRUE(packed);
    EXPECT_EQ(inflate_raw(*packed), text);
  }
  // A zlib stream would begin 0x78; a raw one of "hello" at level 6 begins 0xcb.
  EXPECT_EQ(static_cast<unsigned char>((*xfer::deflate("hello"))[0]), 0xcb);
}

TEST(XferCodec, Sha256Hex) {
  EXPECT_EQ(xfer::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
