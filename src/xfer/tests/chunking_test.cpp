#include "xfer/chunking.hpp"

#include <gtest/gtest.h>

#include "crypto/base64.hpp"

namespace {

TEST(ChunkMid, FitsIdAndIndexIntoSixtyFourCharacters) {
  EXPECT_EQ(xfer::chunk_mid("abc", xfer::kBeginIndex), "xabc4294967295");
  EXPECT_EQ(xfer::chunk_mid("abc", 7), "xabc7");
  const std::string long_id(100, 'i');
  EXPECT_EQ(xfer::chunk_mid(long_id, 7), "x" + std::string(62, 'i') + "7");
  EXPECT_EQ(xfer::chunk_mid(long_id, xfer::kBeginIndex), "x" + std::string(53, 'i') + "4294967295");
}

TEST(ChunkAndSeal, SlicesAtTheChunkSizeAndSealsEveryPartForThePhone) {
  auto desktop = crypto::KeyPair::generate();
  auto phone = crypto::KeyPair::generate();
  auto our = *desktop.secret();
  auto phone_pub = *crypto::decode_public(phone.public_b64);
  auto phone_secret = *phone.secret();
  auto desktop_pub = *crypto::decode_public(desktop.public_b64);

  struct Case {
    std::size_t length;
    std::size_t chunks;
  };
  for (Case c : {Case{0, 1}, Case{24576, 1}, Case{24577, 2}}) {
    SCOPED_TRACE(c.length);
    const std::string payload(c.length, 'p');
    auto t = xfer::chunk_and_seal(our, phone_pub, "phone", "id1", "screen", payload, tivra_base::Json{{"m", 1}});
    ASSERT_TRUE(t);
    ASSERT_EQ(t->chunks.size(), c.chunks);
    EXPECT_EQ(t->begin.index, c.chunks);
    EXPECT_EQ(t->begin.envelope.mid, t->begin.mid);
    EXPECT_EQ(t->begin.envelope.to, "phone");

    auto opened = crypto::box_open(phone_secret, desktop_pub, t->begin.envelope.nonce_b64,
                                   t->begin.envelope.ciphertext_b64);
    ASSERT_TRUE(opened);
    auto begin = std::get<protocol::SealedPayload::XferBegin>(protocol::read_sealed_payload(*opened)->kind);
    EXPECT_EQ(begin.total_bytes, c.length);
    EXPECT_EQ(begin.total_chunks, c.chunks);
    std::string joined;
    for (std::size_t i = 0; i < t->chunks.size(); ++i) {
      EXPECT_EQ(t->chunks[i].mid, xfer::chunk_mid("id1", static_cast<std::uint32_t>(i)));
      auto o = crypto::box_open(phone_secret, desktop_pub, t->chunks[i].envelope.nonce_b64,
                                t->chunks[i].envelope.ciphertext_b64);
      auto chunk = std::get<protocol::SealedPayload::XferChunk>(protocol::read_sealed_payload(*o)->kind);
      joined += *crypto::b64::decode(chunk.bytes);
    }
    EXPECT_EQ(joined, payload);
  }
}

}  // namespace
