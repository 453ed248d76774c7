#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "rpc_engine/control/control.hpp"
#include "rpc_engine/control/device_register.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_test/temp_dir.hpp"

namespace rpc_engine::control {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KillSwitch, ForcedAvailableStatusTripAndRefusals) {
  tivra_test::TempDir dir{"control"};
  const fs::path marker = dir.path() / "nested" / "deeper" / "kill_switch";
  ScopedEnv force("TIVRA_KILL_SWITCH_WATCHER_FORCE", "1");
  ScopedEnv path("TIVRA_MASTER_KILL_SWITCH_PATH", marker.string());

  const Json not_tripped = {{"ok", true}, {"available", true}, {"kill_switch", "master"}, {"tripped", false}, {"action", "status"}};
  for (const Json& params : {Json{{"action", "status"}}, Json::object(), Json(nullptr), Json{{"other", 1}}}) {
    auto r = control("control.killSwitch", params);
    ASSERT_TRUE(r) << params.dump();
    EXPECT_EQ(r->dump(), not_tripped.dump()) << params.dump();
  }

  auto tripped = control("control.killSwitch", {{"action", "trip"}});
  ASSERT_TRUE(tripped);
  EXPECT_EQ(tripped->dump(), R"({"ok":true,"available":true,"kill_switch":"master","tripped":true,"action":"trip"})");
  EXPECT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  // A second trip leaves the marker and its content as they are.
  { std::ofstream(marker) << "keep me"; }
  ASSERT_TRUE(control("control.killSwitch", {{"action", "trip"}}));
  EXPECT_EQ(slurp(marker), "keep me");
  EXPECT_EQ((*control("control.killSwitch", {{"action", "status"}}))["tripped"], true);

  struct Refusal {
    Json params;
    std::string text;
  };
  const Refusal refusals[] = {
      {{{"action", nullptr}}, "kill switch 'action' must be a string (status|trip)"},
      {{{"action", 1}}, "kill switch 'action' must be a string (status|trip)"},
      {{{"action", "reset"}}, "the master kill switch cannot be reset from the phone; clear it on the " TIVRA_COMPUTER},
      {{{"action", "Trip"}}, "unknown kill switch action 'Trip' (expected status|trip)"},
      {{{"action", ""}}, "unknown kill switch action '' (expected status|trip)"},
  };
  for (const auto& r : refusals) {
    auto answer = control("control.killSwitch", r.params);
    ASSERT_FALSE(answer) << r.params.dump();
    EXPECT_EQ(answer.error(), RpcError::bad_request(r.text));
  }
  EXPECT_TRUE(fs::exists(marker)) << "reset never clears the marker";
}

TEST(KillSwitch, FolderCountsAsTrippedAndUnpreparablePathIsRefused) {
  tivra_test::TempDir dir{"control"};
  ScopedEnv force("TIVRA_KILL_SWITCH_WATCHER_FORCE", "1");
  {
    ScopedEnv path("TIVRA_MASTER_KILL_SWITCH_PATH", dir.path().string());
    EXPECT_EQ((*control("control.killSwitch", Json::object()))["tripped"], true);
  }
  { std::ofstream(dir.path() / "file") << "x"; }
  ScopedEnv path("TIVRA_MASTER_KILL_SWITCH_PATH", (dir.path() / "file" / "kill_switch").string());
  auto r = control("control.killSwitch", {{"action", "trip"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("couldn't prepare the kill switch path: ")) << r.error().text;
}

TEST(KillSwitch, NotAvailableBeforeAnyActionIsRead) {
  ScopedEnv force("TIVRA_KILL_SWITCH_WATCHER_FORCE", "0");
  const Json expected = {{"ok", false},
                         {"available", false},
                         {"method", "control.killSwitch"},
                         {"reason", "This control is not available on this Tivra install."}};
  for (const Json& params : {Json{{"action", "trip"}}, Json{{"action", "reset"}}, Json{{"action", 1}}}) {
    auto r = control("control.killSwitch", params);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), expected.dump());
  }
}

TEST(KillSwitch, ProbeThatHangsCountsAsNotLoadedWithinItsDeadline) {
  // A service manager that never answers: the probe gives up and the
  // control answers as not available.
  tivra_test::TempDir dir{"control"};
  const fs::path fake = dir.path() / "systemctl";
  { std::ofstream(fake) << "#!/bin/sh\nexec sleep 60\n"; }
  fs::permissions(fake, fs::perms::owner_all);
  const fs::path ok_fake = dir.path() / "ok" / "systemctl";
  fs::create_directories(ok_fake.parent_path());
  { std::ofstream(ok_fake) << "#!/bin/sh\n[ \"$5\" = \"my.label\" ] && exit 0\nexit 3\n"; }
  fs::permissions(ok_fake, fs::perms::owner_all);

  ScopedEnv force("TIVRA_KILL_SWITCH_WATCHER_FORCE", std::nullopt);
  ScopedEnv label("TIVRA_KILL_SWITCH_WATCHER_LABEL", "my.label");
  {
    ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    EXPECT_FALSE(kill_switch_available());
  }
  ScopedEnv path("PATH", ok_fake.parent_path().string() + ":/usr/bin:/bin");
  EXPECT_TRUE(kill_switch_available());
  ScopedEnv other("TIVRA_KILL_SWITCH_WATCHER_LABEL", "other.label");
  EXPECT_FALSE(kill_switch_available());
}

TEST(ControlFamily, OtherNames) {
  for (const char* name : {"control.killAutonomous", "control.resolveAllAlerts", "control.restartConvServer"}) {
    auto r = control(name, Json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["method"], name);
    EXPECT_EQ((*r)["available"], false);
  }
  for (const char* name : {"control.killswitch", "control.", "control.killSwitch "}) {
    auto r = control(name, Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RpcError::method_not_supported(name));
  }
}

TEST(DebugLog, WritesCompactJsonCutAt2000Characters) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(debug_log(Json{{"m", "x"}}), (Json{{"ok", true}}));
  // Two-byte characters: the cut counts characters, not bytes.
  debug_log(Json{{"m", std::string(1500, 'a') + [] {
                   std::string s;
                   for (int i = 0; i < 1500; ++i) s += "\u00e9";
                   return s;
                 }()}});
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tivra-rpc] debug.log from phone: {\"m\":\"x\"}\n"), std::string::npos) << log;
  auto second = log.substr(log.find('\n') + 1);
  const std::string prefix = "[tivra-rpc] debug.log from phone: ";
  ASSERT_TRUE(second.starts_with(prefix));
  std::string body = second.substr(prefix.size(), second.size() - prefix.size() - 1);
  std::string expected = "{\"m\":\"" + std::string(1500, 'a');
  for (std::size_t i = expected.size(); i < 2000; ++i) expected += "\u00e9";
  EXPECT_EQ(body, expected);
}

TEST(DeviceRegister, LocalRecordFailureIsReportedAndTokensAreChecked) {
  tivra_test::TempDir dir{"control"};
  { std::ofstream(dir.path() / "home") << "a file where HOME should be a folder"; }
  ScopedEnv home("HOME", (dir.path() / "home").string());
  const std::string pair(64, 'f');
  testing::internal::CaptureStderr();
  auto r = device_register(pair, {{"device_token", "abc"}, {"identity_token", ""}});
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"ok":false,"registered":false,"forwarded_to_relay":false})");
  EXPECT_NE(log.find("[tivra-rpc] device.register: FAILED to persist device token locally (pair ffffffff)"),
            std::string::npos) << log;
  EXPECT_NE(log.find("no identity_token in params"), std::string::npos) << "an empty identity token is missing";

  for (const Json& params : {Json{{"device_token", ""}}, Json{{"device_token", 5}}, Json::object(), Json(nullptr)})
    EXPECT_EQ(device_register(pair, params).error(), RpcError::bad_request("device_token required"));
}

}  // namespace
}  // namespace rpc_engine::control
