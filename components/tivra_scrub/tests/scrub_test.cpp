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
      {"open \u201c~/notes.txt\u201d and \u00ab/etc/hosts\u00bb", "open this file and this file"},
      {"\u300cT3\u300d and \u2018t4\u2019.", "and"},
  };
  for (const auto& c : cases) EXPECT_EQ(tivra_scrub::scrub_prose(c.in), c.out) << c.in;
}

}  // namespace
