#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tivra_vocab/time.hpp"

TEST(IsoTime, FormatsWholeSecondsInUtc) {
  struct Case { double in; const char* out; };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1772355907.9, "2026-03-01T09:05:07+00:00"},
      {-5, "1970-01-01T00:00:00+00:00"},
      {std::nan(""), "1970-01-01T00:00:00+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(tivra_vocab::iso_from_unix(c.in), c.out) << c.in;
}

TEST(IsoTime, NowHasTheFixedShape) {
  EXPECT_THAT(tivra_vocab::now_iso(),
              testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+]00:00"));
}

TEST(IsoTime, ReadsBackOnlyItsOwnForm) {
  struct Case { const char* in; std::optional<double> out; };
  const Case cases[] = {
      {"1970-01-01T00:00:00+00:00", 0.0},
      {"2026-03-01T09:05:07+00:00", 1772355907.0},
      {"2000-02-29T00:00:00+00:00", 951782400.0},
      {"2001-02-29T00:00:00+00:00", std::nullopt},  // no such day
      {"2026-03-01T24:00:00+00:00", std::nullopt},
      {"2026-03-01T09:05:07Z", std::nullopt},
      {"2026-03-01T09:05:07+02:00", std::nullopt},
      {"2026-03-01 09:05:07+00:00", std::nullopt},
      {"2026-3-01T09:05:07+00:00 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tivra_vocab::unix_from_iso(c.in), c.out) << c.in;
}
