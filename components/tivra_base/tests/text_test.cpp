#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tivra_base/encoding.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/numbers.hpp"
#include "tivra_base/utf8.hpp"

namespace u = tivra_base::utf8;

TEST(Utf8, LossyDecodeReplacesInvalidSequences) {
  EXPECT_EQ(u::lossy_decode("ok"), "ok");
  EXPECT_EQ(u::lossy_decode("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(u::lossy_decode("\xE2\x82"), "\xEF\xBF\xBD");  // truncated 3-byte sequence: one replacement
  EXPECT_EQ(u::lossy_decode("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_FALSE(u::is_valid("\xC0\xAF"));                                                 // overlong
  EXPECT_TRUE(u::is_valid("caf\xC3\xA9 \xF0\x9F\x98\x80"));
}

TEST(Utf8, CutsOnScalarValues) {
  const std::string s = "h\xC3\xA9llo\xF0\x9F\x98\x80!";
  EXPECT_EQ(u::char_count(s), 7u);
  EXPECT_EQ(u::take_chars(s, 2), "h\xC3\xA9");
  EXPECT_EQ(u::take_chars(s, 100), s);
  EXPECT_EQ(u::take_bytes(s, 2), "h");
  EXPECT_EQ(u::take_bytes(s, 8), "h\xC3\xA9llo");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(u::trim("\xE3\x80\x80 \t x y \xC2\xA0\n"), "x y");
  EXPECT_EQ(u::trim("   "), "");
  EXPECT_EQ(u::trim_end("a\xE2\x80\xA8"), "a");
  EXPECT_TRUE(u::iequals_ascii("Run A Command", "run a command"));
}

TEST(Utf8, SplitsWordsAtUnicodeWhiteSpaceInOnePass) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(tivra_base::utf8::split_whitespace("  git\u00a0push\t--force \u3000x\xff y  "),
            (V{"git", "push", "--force", "x\xff", "y"}));
  EXPECT_EQ(tivra_base::utf8::split_whitespace(" \u2028 "), V{});
  EXPECT_EQ(tivra_base::utf8::first_word("bash\u2003-c x"), "bash");
  EXPECT_EQ(tivra_base::utf8::first_word("\u00e9t\u00e9 x"), "\u00e9t\u00e9");
  EXPECT_EQ(tivra_base::utf8::first_word(""), "");
}

TEST(Json, ParseKeepsOrderAndRefusesGarbage) {
  auto v = tivra_base::parse_json(R"({"z":1,"a":[true,null],"m":"x"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(tivra_base::dump_compact(*v), R"({"z":1,"a":[true,null],"m":"x"})");
  EXPECT_FALSE(tivra_base::parse_json("{\"a\":1} trailing").has_value());
  EXPECT_FALSE(tivra_base::parse_json("").has_value());
  EXPECT_EQ(*tivra_base::get_string(*v, "m"), "x");
  EXPECT_FALSE(tivra_base::get_string(*v, "z").has_value());
  EXPECT_EQ(*tivra_base::get_int(*v, "z"), 1);
}

// Parsing is linear in the number of keys (an ordered object's own insert
// would search every earlier key) and gives what the library's parse gives.
TEST(Json, ManyKeysParseLikeTheLibraryDoes) {
  std::string text = R"({"first":{"a":1,"a":2},"list":[{"x":1},[],{}],"n":-1.5e3,"u":18446744073709551615)";
  std::string small = text;
  for (int i = 0; i < 40; ++i) small += ",\"k" + std::to_string(i % 30) + "\":" + std::to_string(i);
  small += R"(,"first":"again"})";
  EXPECT_EQ(*tivra_base::parse_json(small), tivra_base::Json::parse(small));
  EXPECT_EQ(tivra_base::dump_compact(*tivra_base::parse_json(small)), tivra_base::Json::parse(small).dump());

  for (int i = 0; i < 200000; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  text += R"(,"first":"again","k7":"seven"})";
  auto v = tivra_base::parse_json(text);
  ASSERT_TRUE(v.has_value()) << v.error().text;
  ASSERT_EQ(v->size(), 200004u);
  EXPECT_EQ(v->begin().key(), "first");
  EXPECT_EQ((*v)["first"], "again") << "a repeated key keeps its first place and its last value";
  EXPECT_EQ((*v)["k7"], "seven");
  EXPECT_EQ(std::next(v->begin(), 4).key(), "k0");
  EXPECT_EQ(tivra_base::dump_compact(*tivra_base::parse_json(R"({"b":{"z":[1,{"y":null}],"a":true},"a":"s"})")),
            R"({"b":{"z":[1,{"y":null}],"a":true},"a":"s"})");
  for (const char* scalar : {"3", "\"s\"", "null", "[1,2]", "{}"}) {
    EXPECT_EQ(*tivra_base::parse_json(scalar), tivra_base::Json::parse(scalar)) << scalar;
  }
  auto bad = tivra_base::parse_json(R"({"a":1,})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text.find("parse error"), std::string::npos) << bad.error().text;
}

TEST(Json, DepthLimitStopsDeepNestingBeforeParsing) {
  std::string deep(100000, '[');
  auto r = tivra_base::parse_json(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("nesting"), std::string::npos);
  EXPECT_TRUE(tivra_base::parse_json(R"({"s":"[[[[[[[[[[[[[[[["})", 3).has_value());
}

TEST(Json, DumpNeverThrowsOnInvalidUtf8) {
  tivra_base::Json j = {{"k", std::string("bad\xff")}};
  EXPECT_EQ(tivra_base::dump_compact(j), "{\"k\":\"bad\xEF\xBF\xBD\"}");
}

TEST(Encoding, Base64StrictAndUrlSafe) {
  EXPECT_EQ(tivra_base::base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(*tivra_base::base64_decode("aGVsbG8="), "hello");
  EXPECT_FALSE(tivra_base::base64_decode("aGVsbG8").has_value());    // padding missing
  EXPECT_FALSE(tivra_base::base64_decode("aGVsbG9=").has_value());   // non-canonical trailing bits
  EXPECT_FALSE(tivra_base::base64_decode("aGVs bG8=").has_value());  // white space
  EXPECT_EQ(tivra_base::base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(*tivra_base::base64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(tivra_base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto id = tivra_base::uuid4_hex();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
}

TEST(Numbers, DecimalRealsInTheCFormOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12.50", 12.5},   {"1714979289.5", 1714979289.5}, {"-3", -3.0}, {"+2.5", 2.5}, {"1.8e9", 1.8e9},
      {".5", 0.5},       {"5.", 5.0},                    {"0", 0.0},
      {"", std::nullopt},       {".", std::nullopt},     {"12,50", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt},     {"1.2.3", std::nullopt}, {"+-1", std::nullopt},  {"0x10", std::nullopt},
      {"inf", std::nullopt},    {"nan", std::nullopt},   {"1e999", std::nullopt}, {"12abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tivra_base::parse_decimal_real(c.text), c.value) << '"' << c.text << '"';
}

TEST(LogLines, ControlCharactersAreEscapedIntoOneRecord) {
  EXPECT_EQ(tivra_base::escape_log_text("plain [tag] text: caf\xC3\xA9"), "plain [tag] text: caf\xC3\xA9");
  EXPECT_EQ(tivra_base::escape_log_text("a\nb\r\tc"), "a\\nb\\r\\tc");
  EXPECT_EQ(tivra_base::escape_log_text(std::string("\x1b[2J\x7f\x00z", 7)), "\\x1b[2J\\x7f\\x00z");
  // What viewers also take as a line break (NEL, the line and paragraph
  // separators) and the rest of the C1 controls; their neighbours and
  // other characters of the same lead bytes stay.
  EXPECT_EQ(tivra_base::escape_log_text("a\u0085b\u2028c\u2029d\u009be\u0080"), "a\\u0085b\\u2028c\\u2029d\\u009be\\u0080");
  EXPECT_EQ(tivra_base::escape_log_text("\u00a0\u00e9\u2027\u202a\u2026"), "\u00a0\u00e9\u2027\u202a\u2026");
  EXPECT_EQ(tivra_base::escape_log_text("cut \xc2"), "cut \xc2");  // a lead byte at the end is no character
  testing::internal::CaptureStderr();
  tivra_base::logf("[tivra-relay] rpc {} error: {}", "x\n[tivra-relay] pair-init: forged line", "bad");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tivra-relay] rpc x\\n[tivra-relay] pair-init: forged line error: bad\n");
  testing::internal::CaptureStderr();
  tivra_base::log_line("method=tmux.list\u2028[tivra-relay] pair-init: forged");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "method=tmux.list\\u2028[tivra-relay] pair-init: forged\n");
}

TEST(LogLines, OutsideTextIsCutToAFewHundredCharactersWithAMark) {
  EXPECT_EQ(tivra_base::clip_log_text(std::string(256, 'r')), std::string(256, 'r'));
  EXPECT_EQ(tivra_base::clip_log_text(std::string(60000, 'r')), std::string(256, 'r') + "\u2026[+59744 bytes]");
  // Characters, never a part of one: 3 of the 4 two-byte letters stay.
  EXPECT_EQ(tivra_base::clip_log_text("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026[+2 bytes]");
}

TEST(LogLines, AnExcerptKeepsHeadAndTailBetweenCharacters) {
  EXPECT_EQ(tivra_base::excerpt_text(std::string(4096, 'r')), std::string(4096, 'r'));
  const std::string long_text = "head" + std::string(1 << 20, 'm') + "tail";
  const std::string cut = tivra_base::excerpt_text(long_text);
  EXPECT_LT(cut.size(), 4096u + 40);
  EXPECT_TRUE(cut.starts_with("head") && cut.ends_with("tail")) << cut.substr(0, 8);
  EXPECT_NE(cut.find("\u2026[" + std::to_string(long_text.size() - 4096) + " bytes left out]\u2026"), std::string::npos);
  // Two-byte letters, never a part of one: of 7 bytes, 4 for the head
  // hold two, 3 for the tail one.
  EXPECT_EQ(tivra_base::excerpt_text("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 7),
            "\u00e9\u00e9\u2026[6 bytes left out]\u2026\u00e9");
}
