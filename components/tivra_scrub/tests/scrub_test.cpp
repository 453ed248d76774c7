#include <gtest/gtest.h>

#include "tivra_scrub/scrub.hpp"

namespace {

TEST(ScrubProse, DropsTierCodesAndReplacesPathWords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"edit /Users/ann/notes.txt now", "edit this file now"},
      {"a (T3) step", "a step"},
      {"t1, T4. t2 T3", ""},
      {"T5 and T3x stay", "T5 and T3x stay"},
      {"see ~/code and \"/etc/hosts\",", "see this file and this file"},
      {"in x/tmp/y or a/.claude/z", "in this file or this file"},
      {"  many   spaces\n\tand\u00a0nbsp  ", "many spaces and nbsp"},
      {"relative/path stays", "relative/path stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(tivra_scrub::scrub_prose(c.in), c.out) << c.in;
}

}  // namespace
