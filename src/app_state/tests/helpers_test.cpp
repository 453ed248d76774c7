#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_state/capture_compress.hpp"
#include "app_state/paths.hpp"
#include "app_state/payload_text.hpp"
#include "app_state/relay_config.hpp"
#include "app_state/reply_permits.hpp"
#include "tivra_base/encoding.hpp"

namespace {

using tivra_base::Json;

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(AppStatePaths, HomeUnsetAndUploadOverride) {
  EnvGuard home("HOME"), up("TIVRA_UPLOAD_DIR");
  ::unsetenv("HOME");
  ::unsetenv("TIVRA_UPLOAD_DIR");
  EXPECT_EQ(app_state::data_dir_for_db(), "./Library/Application Support/com.tivra.desktop");
  EXPECT_EQ(app_state::upload_dir(), "./Library/Application Support/Tivra/uploads");
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(app_state::data_dir_for_db(), "/h/Library/Application Support/com.tivra.desktop");
  ::setenv("TIVRA_UPLOAD_DIR", "", 1);
  EXPECT_EQ(app_state::upload_dir(), "");
}

TEST(AppStateConfig, RelayUrlChunkedSendAndInstallUrl) {
  EnvGuard relay("TIVRA_RELAY_URL"), chunk("TIVRA_CHUNKED_SEND");
  ::unsetenv("TIVRA_RELAY_URL");
  const std::string builtin = app_state::default_relay_url();
  EXPECT_EQ(builtin.rfind("wss://", 0), 0u);
  EXPECT_EQ(builtin.substr(builtin.size() - 3), "/ws");
  ::setenv("TIVRA_RELAY_URL", "", 1);
  EXPECT_EQ(app_state::default_relay_url(), "");
  ::setenv("TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws", 1);
  EXPECT_EQ(app_state::default_relay_url(), "ws://127.0.0.1:9/ws");

  ::unsetenv("TIVRA_CHUNKED_SEND");
  EXPECT_FALSE(app_state::chunked_send_enabled());
  for (const char* yes : {"1", " TRUE ", "true", "True"}) {
    ::setenv("TIVRA_CHUNKED_SEND", yes, 1);
    EXPECT_TRUE(app_state::chunked_send_enabled()) << yes;
  }
  for (const char* no : {"yes", "0", "2", "1 1", ""}) {
    ::setenv("TIVRA_CHUNKED_SEND", no, 1);
    EXPECT_FALSE(app_state::chunked_send_enabled()) << no;
  }

  const auto url = app_state::install_url("Iv1.abc", "tivra-app", "a b/c~+\xc3\xa9");
  EXPECT_EQ(url, "https://github.com/apps/tivra-app/installations/new?client_id=Iv1.abc&state=a%20b%2Fc~%2B%C3%A9");
}

TEST(AppStatePayload, RecoveryHint) {
  auto arr = app_state::parse_recovery_hint("[1,2]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->kind, "<missing>");
  EXPECT_EQ(arr->request_id, "");
  auto obj = app_state::parse_recovery_hint(R"({"type":5,"request_id":"r-1"})");
  EXPECT_EQ(obj->kind, "<missing>");
  EXPECT_EQ(obj->request_id, "r-1");
  auto ok = app_state::parse_recovery_hint(R"({"type":"rpc-request","request_id":7})");
  EXPECT_EQ(ok->kind, "rpc-request");
  EXPECT_EQ(ok->request_id, "");
  auto bad = app_state::parse_recovery_hint("not json");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());

  // Only the top object's members count, a repeated one by its last value,
  // however deep the rest is nested.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Row {
    std::string text, kind, request_id;
  } rows[] = {
      {R"({"params":{"type":"chat-request","request_id":"inner"},"type":"rpc-request"})", "rpc-request", ""},
      {R"({"request_id":"first","type":"rpc-request","request_id":"last"})", "rpc-request", "last"},
      {R"({"request_id":"r","type":"rpc-request","request_id":{"request_id":"x"}})", "rpc-request", ""},
      {R"({"type":"rpc-request","p":)" + deep + R"(,"request_id":"r-deep"})", "rpc-request", "r-deep"},
  };
  for (const auto& row : rows) {
    auto hint = app_state::parse_recovery_hint(row.text);
    ASSERT_TRUE(hint) << row.text.substr(0, 80);
    EXPECT_EQ(hint->kind, row.kind) << row.text.substr(0, 80);
    EXPECT_EQ(hint->request_id, row.request_id) << row.text.substr(0, 80);
  }
}

TEST(AppStatePayload, SafeUploadFilename) {
  const auto id_re = testing::ContainsRegex("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  struct Case {
    std::optional<std::string> name;
    std::string suffix;
  } cases[] = {
      {"../../etc/passwd", "-passwd"},
      {"..", ".bin"},
      {"...", ".bin"},
      {"/", ".bin"},
      {std::nullopt, ".bin"},
      {"", ".bin"},
      {"a/b/..", ".bin"},
      {"dir/file.txt/", "-file.txt"},
      {"my photo (1).png", "-myphoto1.png"},
      {std::string(300, 'a'), "-" + std::string(128, 'a')},
      {"\xff\xfe.png", ".bin"},
  };
  for (const auto& c : cases) {
    const auto got = c.name ? app_state::safe_upload_filename(std::string_view(*c.name))
                            : app_state::safe_upload_filename(std::nullopt);
    EXPECT_THAT(got, id_re);
    EXPECT_EQ(got.substr(32), c.suffix) << (c.name ? *c.name : "<none>");
    EXPECT_EQ(got.find('/'), std::string::npos);
  }
  EXPECT_NE(app_state::safe_upload_filename("x"), app_state::safe_upload_filename("x"));
}

TEST(AppStatePayload, RpcSummaryAndSanitise) {
  const Json with_windows = {{"windows", Json::array({1, 2, 3})}};
  const Json without = Json::object();
  EXPECT_EQ(app_state::format_rpc_result_summary("tmux.windows", &with_windows, std::nullopt),
            "tmux.windows -> ok windows=3");
  EXPECT_EQ(app_state::format_rpc_result_summary("tmux.windows", &without, std::nullopt),
            "tmux.windows -> ok windows=0");
  EXPECT_EQ(app_state::format_rpc_result_summary("tmux.windows", &with_windows, "boom"), "tmux.windows -> err");
  EXPECT_EQ(app_state::format_rpc_result_summary("x.y", nullptr, std::nullopt), "x.y -> ok (empty)");
  EXPECT_EQ(app_state::format_rpc_result_summary("x.y", &without, std::nullopt), "x.y -> ok");

  EXPECT_EQ(app_state::sanitise_log(std::string(300, 'a')), std::string(256, 'a') + "\u2026[+44 bytes]");
  EXPECT_EQ(app_state::sanitise_log("a\tb\nc\rd\x7f" "e \xc3\xa9"), "a?b?c?d?e \xc3\xa9");
  EXPECT_EQ(app_state::sanitise_log("x\xc2\x85y"), "x?y");  // U+0085 is a control character
  // 256 characters, not bytes.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(app_state::sanitise_log(accents), accents.substr(0, 512) + "\u2026[+88 bytes]");
}

TEST(AppStateCapture, CompressesOnlyCapturesWhenChunkedSendIsOn) {
  EnvGuard chunk("TIVRA_CHUNKED_SEND");
  const std::string screen(2000, 'z');
  Json result = {{"content", screen}, {"cols", 80}};

  ::unsetenv("TIVRA_CHUNKED_SEND");
  Json off = result;
  app_state::maybe_compress_capture("tmux.capture", off);
  EXPECT_EQ(off, result);

  ::setenv("TIVRA_CHUNKED_SEND", "1", 1);
  Json windows = result;
  app_state::maybe_compress_capture("tmux.windows", windows);
  EXPECT_EQ(windows, result);
  Json number = {{"content", 5}};
  app_state::maybe_compress_capture("tmux.capture", number);
  EXPECT_EQ(number, (Json{{"content", 5}}));

  Json on = result;
  app_state::maybe_compress_capture("tmux.capture", on);
  EXPECT_EQ(on.begin().key(), "content");
  EXPECT_EQ(on["enc"], "deflate");
  EXPECT_EQ((--on.end()).key(), "enc");
  const auto packed = tivra_base::base64_decode(on["content"].get<std::string>());
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), screen.size());

  // The same screen again comes from the cache with the same text.
  Json again = result;
  app_state::maybe_compress_capture("tmux.capture", again);
  EXPECT_EQ(again, on);
}

TEST(AppStateCapture, CacheIsDroppedWholeBeyond64Screens) {
  EnvGuard chunk("TIVRA_CHUNKED_SEND");
  ::setenv("TIVRA_CHUNKED_SEND", "true", 1);
  for (int i = 0; i < 64; ++i) {
    Json r = {{"content", "screen " + std::to_string(i)}};
    app_state::maybe_compress_capture("tmux.capture", r);
  }
  EXPECT_EQ(app_state::capture_compress_cache_len(), 64u);
  Json r = {{"content", "screen 65"}};
  app_state::maybe_compress_capture("tmux.capture", r);
  EXPECT_EQ(app_state::capture_compress_cache_len(), 1u);
}

TEST(AppStatePermits, AtMost128ReplyWorkersAtOnce) {
  std::vector<app_state::ReplyPermit> held;
  for (int i = 0; i < 128; ++i) {
    auto p = app_state::ReplyPermit::try_take();
    ASSERT_TRUE(p) << i;
    held.push_back(std::move(*p));
  }
  EXPECT_FALSE(app_state::ReplyPermit::try_take());
  held.pop_back();  // a worker ends
  EXPECT_TRUE(app_state::ReplyPermit::try_take());
  held.clear();
  EXPECT_TRUE(app_state::REPLY_SPAWN_PERMITS.try_acquire());
  app_state::REPLY_SPAWN_PERMITS.release();
}

}  // namespace
