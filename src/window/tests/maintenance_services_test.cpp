#include <gtest/gtest.h>

#include "app_state/app_state.hpp"
#include "fake_http/server.hpp"
#include "setup_clock/test_support.hpp"
#include "support/support.hpp"
#include "window/default_services.hpp"

namespace window {
namespace {

// The window's doctor and support commands, served by the real modules on
// a temp HOME (the application state is built from it, once per process).
TEST(MaintenanceServices, DoctorAndSupportReportFromTheWindow) {
  setup_test::SetupSandbox box;
  fake_http::Server support_site;
  support_site.script("POST", "/debug-logs", {fake_http::Response{202, ""}});
  box.env.set("TIVRA_GATE_TEST_PATHS", "1");
  box.env.set("TIVRA_SUPPORT_BASE_URL", support_site.base_url());
  auto services = default_services();

  auto report = services->doctor();
  ASSERT_EQ(report.checks.size(), 11u);
  EXPECT_EQ(report.checks.front().name, "claude");
  EXPECT_EQ(report.checks.back().name, "memory");
  EXPECT_FALSE(report.all_ok);

  auto sent = services->send_support_report();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "Sent to Tivra support. Thanks \u2014 we'll take a look.");
  auto seen = support_site.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string device_id = support::safe_device_id(app_state::STATE->keypair.ed25519_public_b64);
  EXPECT_NE(seen[0].body.find("name=\"device_id\"\r\n\r\n" + device_id + "\r\n"), std::string::npos);
  EXPECT_NE(seen[0].body.find("Tivra desktop diagnostic report\napp_version: 0.1.0\n"), std::string::npos);
  EXPECT_NE(seen[0].body.find("\n  [FAIL] claude: `claude` not found"), std::string::npos);
  EXPECT_NE(seen[0].body.find("\n  [ok] memory: OPTIONAL"), std::string::npos);
}

}  // namespace
}  // namespace window
