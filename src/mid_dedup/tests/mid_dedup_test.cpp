#include <gtest/gtest.h>

#include <string>

#include "mid_dedup/mid_dedup.hpp"

using mid_dedup::MidDedup;

TEST(MidDedup, SecondSightIsADuplicateAndPeersAreSeparate) {
  MidDedup d;
  EXPECT_FALSE(d.check_and_record("phone-a", "m1"));
  EXPECT_TRUE(d.check_and_record("phone-a", "m1"));
  EXPECT_EQ(d.mid_count("phone-a"), 1u);
  EXPECT_FALSE(d.check_and_record("phone-b", "m1"));
  EXPECT_TRUE(d.check_and_record("phone-b", "m1"));
}

TEST(MidDedup, WindowForgetsOldestButRepeatsStayLonger) {
  MidDedup d;
  d.check_and_record("p", "first");
  d.check_and_record("p", "kept");
  for (int i = 0; i < 511; ++i) {
    d.check_and_record("p", "m" + std::to_string(i));
    if (i == 300) {
      EXPECT_TRUE(d.check_and_record("p", "kept"));  // moves it to the back
    }
  }
  EXPECT_EQ(d.mid_count("p"), 512u);
  EXPECT_FALSE(d.check_and_record("p", "first"));  // forgotten
  EXPECT_TRUE(d.check_and_record("p", "kept"));
}

TEST(MidDedup, SixtyFifthPeerEvictsTheLeastRecentlyTouched) {
  MidDedup d;
  for (int i = 0; i < 64; ++i) d.check_and_record("peer" + std::to_string(i), "m");
  d.check_and_record("peer0", "other");  // peer0 touched again: peer1 is now the oldest
  d.check_and_record("peer64", "m");
  EXPECT_EQ(d.peer_count(), 64u);
  EXPECT_EQ(d.mid_count("peer1"), 0u);
  EXPECT_TRUE(d.check_and_record("peer0", "m"));
  EXPECT_FALSE(d.check_and_record("peer1", "m"));
}
