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

// Every chunk in before the begin (a begin resent after a loss, a relay
// that reorders): the transfer waits for its begin, which completes it,
// and the digest is checked then too.
TEST(XferReassembler, ChunksBeforeTheirBeginWaitForItAndItsDigest) {
  const std::string whole = "AB";
  struct Case {
    const char* name;
    std::string digest;
    bool completes;
  } cases[] = {{"right digest", tivra_base::sha256_hex(whole), true},
               {"wrong digest", tivra_base::sha256_hex("BA"), false}};
  for (const Case& c : cases) {
    XferReassembler r;
    for (std::uint32_t i : {1u, 0u}) {
      auto step = r.on_chunk("x", i, 2, whole.substr(i, 1));
      ASSERT_TRUE(step && !*step) << c.name << ": no transfer completes without its begin";
    }
    auto again = r.on_chunk("x", 0, 2, "A");
    ASSERT_TRUE(again && !*again) << c.name;
    EXPECT_EQ(r.inflight(), 1u) << c.name;

    auto done = r.on_begin("x", "image", 2, 2, c.digest, {{"request_id", "r"}});
    EXPECT_EQ(r.inflight(), 0u) << c.name;
    if (!c.completes) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().kind, xfer::XferError::Kind::ShaMismatch);
      continue;
    }
    ASSERT_TRUE(done && *done) << c.name;
    EXPECT_EQ((*done)->bytes, whole);
    EXPECT_EQ((*done)->kind, "image");
    EXPECT_EQ((*done)->meta["request_id"], "r");
  }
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

  // Every chunk in but no begin: it waits under the same age cap.
  ASSERT_TRUE(r.on_chunk("orphan", 0, 1, "x"));
  EXPECT_EQ(r.inflight(), 2u);
  clock.now += 300;
  auto late = r.on_begin("orphan", "image", 1, 1, tivra_base::sha256_hex("x"), nullptr);
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late) << "its chunks expired before the begin came";
  EXPECT_EQ(r.inflight(), 1u);
}
