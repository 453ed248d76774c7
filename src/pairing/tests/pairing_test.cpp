#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pairing/pair_link.hpp"
#include "pairing/qr_png.hpp"
#include "pairing/qr_text.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_endpoints/endpoints.hpp"
#include "text_qr/text_qr.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

using pairing::PairSession;

TEST(PairLink, FormEncodesKeysAndEndsWithRelayOnly) {
  auto s = PairSession::create("ab+/cd==", "x/y+z=", "wss://relay.example:443/ws");
  EXPECT_EQ(s.url,
            "tivra://pair?desktop=ab%2B%2Fcd%3D%3D&desktop_box=x%2Fy%2Bz%3D&app=ab%2B%2Fcd%3D%3D&app_box=x%2Fy%2Bz%3D"
            "&relay=wss%3A%2F%2Frelay.example%3A443%2Fws&nonce=" +
                pairing::form_encode(s.nonce) + "&relay_only=1");
  EXPECT_EQ(s.nonce.size(), 44u);
  EXPECT_EQ(s.nonce.back(), '=');
  EXPECT_NE(PairSession::create("a", "b", "c").nonce, s.nonce);
  EXPECT_EQ(pairing::form_encode("a b*~"), "a+b*%7E");
}

TEST(PairQr, ModuleSizeFollowsTheCodeSize) {
  auto s = PairSession::create(std::string(44, 'A'), std::string(44, 'B'), "wss://relay.example/ws");
  auto img = pairing::render_qr_png(s.url);
  ASSERT_TRUE(img) << img.error().message();
  int with_zone = img->modules + 8;
  EXPECT_EQ(img->module_px, (512 + with_zone - 1) / with_zone);
  EXPECT_EQ(img->side_px, with_zone * img->module_px);
  EXPECT_GE(img->side_px, 512);
  EXPECT_EQ(img->png.substr(1, 3), "PNG");

  auto small = pairing::render_qr_png("hi");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->modules, 21);
  EXPECT_EQ(small->module_px, 18);  // ceil(512 / 29)
}

TEST(PairQr, PngDecodesBackToTheLink) {
  auto zbar = tivra_base::find_program("zbarimg");
  if (!zbar) GTEST_SKIP() << "zbarimg not installed";
  auto s = PairSession::create("k+ey/one==", "box/two+=", "wss://relay.example/ws");
  auto img = pairing::render_qr_png(s.url);
  ASSERT_TRUE(img);
  tivra_test::TempDir dir("qr");
  auto file = dir / "qr.png";
  std::ofstream(file, std::ios::binary) << img->png;
  tivra_base::ProcessSpec proc;
  proc.argv = {zbar->string(), "--raw", "-q", file.string()};
  auto r = tivra_base::run_process(proc);
  ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().message());
  EXPECT_EQ(r->out, s.url + "\n");
}

// The code drawn for a terminal: a quiet zone of four on every side, as
// narrow as an 80-column terminal for a link of real keys and the built-in
// relay, read back to the link as a camera reads it off a light-on-dark
// terminal.
TEST(PairQr, TextDrawingFitsATerminalAndDecodesBackToTheLink) {
  auto key = [] { return tivra_base::base64_encode(tivra_base::random_bytes(32)); };
  auto s = PairSession::create(key(), key(), std::string(tivra_endpoints::kBuiltinRelayWsUrl));
  auto drawn = pairing::render_qr_text(s.url);
  ASSERT_TRUE(drawn) << drawn.error().message();
  const std::string text = "headline\n" + *drawn + "after\n";
  auto drawing = text_qr::drawing_after(text, "headline");
  ASSERT_FALSE(drawing.empty()) << *drawn;
  EXPECT_EQ(text_qr::shape_problem(drawing), "") << *drawn;
  const std::size_t columns = drawing.size() * 2 - 1;  // square, in modules
  EXPECT_LE(columns, 80u) << s.url.size() << " bytes";
  EXPECT_EQ(text_qr::line_after_drawing(text, "headline"), "after");
  for (const auto& line : drawing) EXPECT_NE(line.back(), ' ') << "a line ending in a space";
  EXPECT_EQ(drawn->find('\x1b'), std::string::npos) << "no colour codes";

  tivra_test::TempDir dir("qr-text");
  auto read = text_qr::decode(drawing, dir.path());
  if (!read) GTEST_SKIP() << "zbarimg not installed";
  EXPECT_EQ(*read, s.url);
}
