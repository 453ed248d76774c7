#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "fake_http/server.hpp"
#include "setup_clock/test_support.hpp"
#include "support/support.hpp"

namespace support {
namespace {

using namespace std::chrono;

const doctor::DoctorReport kReport = doctor::report_of({{"claude", true, "/bin/claude \u2014 2.1.0"},
                                                        {"relay", false, "relay: down"}});

TEST(SupportReport, ReportText) {
  EXPECT_EQ(build_payload(kReport, std::nullopt),
            "Tivra desktop diagnostic report\n"
            "app_version: 0.1.0\n"
            "os_version:  unknown\n"
            "doctor_all_ok: false\n"
            "\n"
            "checks:\n"
            "  [ok] claude: /bin/claude \u2014 2.1.0\n"
            "  [FAIL] relay: relay: down\n");
  auto healthy = build_payload(doctor::report_of({{"a", true, "fine"}}), "14.2");
  EXPECT_NE(healthy.find("os_version:  14.2\ndoctor_all_ok: true\n"), std::string::npos);
  EXPECT_TRUE(healthy.ends_with("checks:\n  [ok] a: fine\n"));
  // A finding quoting a secret leaves without it; its ordinary words stay.
  auto quoting = build_payload(
      doctor::report_of({{"relay", false, "proxy http://me:Pr0xyPw@proxy:8080 refused the token check"}}), "14.2");
  EXPECT_TRUE(quoting.ends_with("  [FAIL] relay: proxy http://me:[redacted]@proxy:8080 refused the token check\n"))
      << quoting;
}

TEST(SupportReport, DeviceIdTimestampAndBoundary) {
  EXPECT_EQ(safe_device_id("ab+/c=-Z9"), "ab__c_-Z9");
  EXPECT_EQ(safe_device_id(""), "desktop");
  EXPECT_EQ(safe_device_id(std::string(200, 'k')), std::string(128, 'k'));
  EXPECT_EQ(safe_device_id("\xc3\xa9x"), "__x");  // each byte of a non-ASCII character

  const std::pair<system_clock::time_point, const char*> times[] = {
      {sys_days{2026y / 12 / 12} + 1h + 45min + 9s + 700ms, "2026-12-12T01:45:09Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {sys_days{1969y / 7 / 20}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& [t, text] : times) EXPECT_EQ(iso8601_utc(t), text);
  EXPECT_EQ(boundary_for("2026-12-12T01:45:09Z", "ab__c_-Z9xyz"), "tivradesktop20261212014509ab__c_-Z");
  EXPECT_EQ(boundary_for("2026-12-12T01:45:09Z", "desktop"), "tivradesktop20261212014509desktop");
}

class SupportUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.env.set("TIVRA_GATE_TEST_PATHS", "1");
    box_.env.set("TIVRA_SUPPORT_BASE_URL", server_.base_url() + "/");
  }
  setup_test::SetupSandbox box_;
  fake_http::Server server_;
};

TEST_F(SupportUpload, MultipartBodyIsByteExact) {
  server_.script("POST", "/debug-logs", {fake_http::Response{200, "{}"}});
  auto sent = upload("line one\nline two\n", "Ab+/9=", "2026-12-12T01:45:09Z");
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(*sent, "Sent to Tivra support. Thanks \u2014 we'll take a look.");
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/debug-logs");
  EXPECT_EQ(seen[0].headers["content-type"], "multipart/form-data; boundary=tivradesktop20261212014509Ab__9_");
  EXPECT_EQ(seen[0].headers["user-agent"], "tivra-desktop");
  EXPECT_EQ(seen[0].body,
            "--tivradesktop20261212014509Ab__9_\r\n"
            "Content-Disposition: form-data; name=\"payload\"; filename=\"doctor-report.txt\"\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "line one\nline two\n\r\n"
            "--tivradesktop20261212014509Ab__9_\r\n"
            "Content-Disposition: form-data; name=\"build\"\r\n"
            "\r\n"
            "0.1.0\r\n"
            "--tivradesktop20261212014509Ab__9_\r\n"
            "Content-Disposition: form-data; name=\"bundle_id\"\r\n"
            "\r\n"
            "com.tivra.desktop\r\n"
            "--tivradesktop20261212014509Ab__9_\r\n"
            "Content-Disposition: form-data; name=\"device_id\"\r\n"
            "\r\n"
            "Ab__9_\r\n"
            "--tivradesktop20261212014509Ab__9_\r\n"
            "Content-Disposition: form-data; name=\"ts\"\r\n"
            "\r\n"
            "2026-12-12T01:45:09Z\r\n"
            "--tivradesktop20261212014509Ab__9_\r\n"
            "Content-Disposition: form-data; name=\"source\"\r\n"
            "\r\n"
            "desktop\r\n"
            "--tivradesktop20261212014509Ab__9_--\r\n");
}

TEST_F(SupportUpload, AnswersOfTheService) {
  server_.script("POST", "/debug-logs",
                 {fake_http::Response{201, ""}, fake_http::Response{404, "no such route", "text/plain"},
                  fake_http::Response{500, ""}});
  EXPECT_TRUE(upload("r", "k", "2026-01-01T00:00:00Z"));
  const char* refusals[] = {"relay status 404: no such route", "relay status 500: "};
  for (const char* want : refusals) {
    auto r = upload("r", "k", "2026-01-01T00:00:00Z");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SupportError::Status);
    EXPECT_EQ(r.error().message(), want);
  }
  // Not gated: the test base is ignored and the report goes to the relay.
  box_.env.unset("TIVRA_GATE_TEST_PATHS");
  box_.env.set("TIVRA_SUPPORT_BASE_URL", "http://127.0.0.1:9");
  box_.env.set("https_proxy", "http://127.0.0.1:9");  // keeps the attempt on this computer
  auto r = upload("r", "k", "2026-01-01T00:00:00Z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SupportError::Http);
  EXPECT_TRUE(r.error().message().starts_with("http: error sending request for url (https://relay.tivra.dev/debug-logs): "))
      << r.error().message();
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(SupportUpload, RefusalWhoseBodyBreaksOffHasNoBody) {
  // Announces more body than it sends, then hangs up.
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread site([&] {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    asio::streambuf head;
    boost::system::error_code ec;
    asio::read_until(socket, head, "--\r\n", ec);  // the end of the form
    asio::write(socket, asio::buffer(std::string("HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nhalf")), ec);
  });
  box_.env.set("TIVRA_SUPPORT_BASE_URL", "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
  auto r = upload("r", "k", "2026-01-01T00:00:00Z");
  site.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "relay status 503: <no body>");
}

}  // namespace
}  // namespace support
