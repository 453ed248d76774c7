// Under a German locale (decimal comma) the C library reads "12.50" as 12;
// what we read from files, tools and the wire must not care.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "comma_locale.hpp"
#include "platform/host_text.hpp"
#include "rpc_engine/decisions/feed.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"

#ifdef TIVRA_HAVE_WINDOW
#include "tivra_test/temp_dir.hpp"
#include "window/gtk/desktop_window.hpp"
#include "window/gtk/window_app.hpp"

// GTK keeps process-lifetime caches that the leak checker would report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n";
}
#endif

namespace {

namespace fs = std::filesystem;
using comma_locale::ScopedCommaLocale;
using tivra_base::Json;

TEST(CommaLocale, DecisionFeedKeepsFractionalTimes) {
  ScopedCommaLocale german;
  ASSERT_TRUE(german.active()) << german.error();
  ASSERT_EQ(std::strtod("1714979289.5", nullptr), 1714979289.0) << "the locale reads a comma";

  tivra_test::TempDir dir{"locale-test"};
  const fs::path db = dir.path() / "asks.sqlite3";
  const fs::path log = dir.path() / "decisions.jsonl";
  ASSERT_TRUE(tivra_ask_store::init_db(db));
  auto made = tivra_ask_store::create_ask(db, "hook", "mobile", "@1", 1, "k", Json::object(), "1714979200.75", true);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(tivra_base::atomic_write_file(
      log,
      R"({"ts":"1714979289.5","verdict":"auto_approved","id":"hook:text"})" "\n"
      R"({"ts":1714979250.25,"verdict":"approved_by_user","id":"hook:number"})" "\n"
      R"({"ts":"1714979100.5","verdict":"escalated"})" "\n",
      0600));

  const Json j = rpc_engine::decisions::feed_in(db, log, Json::object(), 1714979300.0);
  std::map<std::string, Json> by_id;
  for (const auto& e : j["feed"]) by_id[e["id"].get<std::string>()] = e;
  ASSERT_EQ(j["count"], 4) << j.dump();
  EXPECT_EQ(by_id["hook:text"]["timestamp"], "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(by_id["hook:number"]["outcome"], "approved");
  EXPECT_TRUE(by_id.contains(made->record.ask_id));
  // The made-up id writes its time with a point, as it does in any locale.
  EXPECT_TRUE(by_id.contains("log:1714979100.500000:escalated")) << j["feed"].dump();
  EXPECT_EQ(j["trend"]["headline"]["tivra_total"], 1);
  EXPECT_EQ(j["trend"]["headline"]["you_total"], 1);
}

TEST(CommaLocale, HostFiguresReadTheirDecimals) {
  ScopedCommaLocale german;
  ASSERT_TRUE(german.active()) << german.error();
  namespace ht = platform::host_text;
  const auto stall = ht::parse_pressure(
      "some avg10=12.50 avg60=3.10 avg300=0.00 total=123\n"
      "full avg10=0.75 avg60=0.10 avg300=0.00 total=45\n");
  ASSERT_TRUE(stall.some_avg10 && stall.full_avg10);
  EXPECT_DOUBLE_EQ(*stall.some_avg10, 12.5);
  EXPECT_DOUBLE_EQ(*stall.full_avg10, 0.75);
  EXPECT_EQ(ht::linux_pressure(stall, ht::MemInfo{}), "warn");
  const auto swap = ht::swapusage_used_pct("total = 2048.00M  used = 1021.25M  free = 1026.75M  (encrypted)");
  ASSERT_TRUE(swap);
  EXPECT_NEAR(*swap, 49.87, 0.01);
}

#ifdef TIVRA_HAVE_WINDOW
// The user's locale is taken for texts, never for numbers, and the
// toolkit's start leaves it so (it would otherwise set every category from
// the environment).
TEST(CommaLocale, StartupKeepsNumbersInTheCForm) {
  ScopedCommaLocale german;
  ASSERT_TRUE(german.active()) << german.error();
  std::setlocale(LC_ALL, "C");
  ::setenv("LC_ALL", ScopedCommaLocale::kName, 1);
  // No display: the toolkit's start fails after its locale step.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  window::gtk::adopt_user_locale();
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), ScopedCommaLocale::kName);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  (void)window::gtk::init_toolkit();
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_EQ(std::strtod("12.50", nullptr), 12.5);
  ::unsetenv("LC_ALL");
}
#endif

}  // namespace
