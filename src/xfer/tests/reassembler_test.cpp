#include <gtest/gtest.h>

#include "tivra_base/encoding.hpp"
#include "xfer/reassembler.hpp"

using xfer::XferReassembler;

namespace {
struct FakeClock {
  std::uint64_t now = 1'000'000;
  XferReassembler::Clock fn() {
    return [this] { return now; };
  }
};
}  // namespace

TEST(XferReassembler, OutOfOrderChunksCompleteWithDigestAndRepeatsDoNotCount) {
  FakeClock clock;
  XferReassembler r(clock.fn());
  std::string a = "aaa", b = "bbb", c = "cc";
  ASSERT_TRUE(r.on_begin("x1", "image", 3, 8, tivra_base::sha256_hex(a + b + c), {{"request_id", "r"}}));
  auto step = r.on_chunk("x1", 2, 3, c);
  ASSERT_TRUE(step && !*step);
  step = r.on_chunk("x1", 0, 3, a);
  ASSERT_TRUE(step && !*step);
  step = r.on_chunk("x1", 0, 3, "zzz");  // repeat: ignored
  ASSERT_TRUE(step && !*step);
  step = r.on_chunk("x1", 1, 3, b);
  ASSERT_TRUE(step && *step);
  EXPECT_EQ((*step)->bytes, "aaabbbcc");
  EXPECT_EQ((*step)->kind, "image");
  EXPECT_EQ((*step)->meta["request_id"], "r");
  EXPECT_EQ(r.inflight(), 0u);
}

TEST(XferReassembler, ChunksWithoutBeginCompleteUnchecked) {
  XferReassembler r;
  ASSERT_TRUE(r.on_chunk("x", 1, 2, "B"));
  auto done = r.on_chunk("x", 0, 2, "A");
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->bytes, "AB");
  EXPECT_FALSE((*done)->kind.has_value());
  EXPECT_TRUE((*done)->meta.is_null());
}

TEST(XferReassembler, RefusalsWithTheirTexts) {
  XferReassembler r;
  struct Case { std::uint32_t chunks; std::uint64_t bytes; const char* text; };
  for (const Case& c : {Case{0, 1, "xfer too large: total_chunks=0 out of range (1..=1024)"},
                        Case{1025, 1, "xfer too large: total_chunks=1025 out of range (1..=1024)"},
                        Case{1, 16777217, "xfer too large: total_bytes=16777217 exceeds cap 16777216"}}) {
    auto got = r.on_begin("x", "image", c.chunks, c.bytes, "", nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.text);
  }
  EXPECT_TRUE(r.on_begin("ok", "image", 1024, 16777216, "", nullptr));
  EXPECT_EQ(r.on_chunk("y", 3, 3, "").error().message(), "bad chunk: index 3 >= total 3");
  EXPECT_EQ(r.on_chunk("y", 0, 1025, "").error().message(), "xfer too large: chunk total=1025 out of range (1..=1024)");
}

TEST(XferReassembler, MissingSliceAndUpperCaseDigest) {
  XferReassembler r;
  ASSERT_TRUE(r.on_begin("m", "image", 3, 3, "", nullptr));
  ASSERT_TRUE(r.on_chunk("m", 0, 5, "a"));
  ASSERT_TRUE(r.on_chunk("m", 1, 5, "b"));
  auto bad = r.on_chunk("m", 4, 5, "c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "bad chunk: missing slice 2 on a 'complete' xfer m");

  std::string upper = tivra_base::sha256_hex("data");
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  ASSERT_TRUE(r.on_begin("u", "image", 1, 4, upper, nullptr));
  auto mismatch = r.on_chunk("u", 0, 1, "data");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, xfer::XferError::Kind::ShaMismatch);
}

TEST(XferReassembler, ByteCapExpiryAndInflightBound) {
  FakeClock clock;
  XferReassembler r(clock.fn());
  ASSERT_TRUE(r.on_chunk("big", 0, 2, std::string(16777216, 'a')));
  auto over = r.on_chunk("big", 1, 2, "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "xfer too large: xfer big exceeded byte cap 16777216");
  EXPECT_EQ(r.inflight(), 0u);

  for (int i = 0; i < 33; ++i) {
    clock.now += 1;
    ASSERT_TRUE(r.on_begin("t" + std::to_string(i), "image", 2, 2, "", nullptr));
  }
  EXPECT_EQ(r.inflight(), 32u);
  clock.now += 300;
  ASSERT_TRUE(r.on_begin("fresh", "image", 2, 2, "", nullptr));
  EXPECT_LE(r.inflight(), 32u);
  clock.now += 400;
  ASSERT_TRUE(r.on_chunk("other", 0, 2, "x"));
  EXPECT_EQ(r.inflight(), 1u);
}
