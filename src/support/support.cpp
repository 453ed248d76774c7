#include "support/support.hpp"

#include <fmt/format.h>

#include "app_state/app_state.hpp"
#include "net/http_client.hpp"
#include "platform/os_version.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace support {
namespace {

using namespace std::chrono_literals;

// The one upload client of the process: its settings, fixed on first use
// (libcurl shares the connections themselves process-wide).
const net::HttpRequest& http_client() {
  static const net::HttpRequest client = [] {
    net::HttpRequest r;
    r.method = "POST";
    r.user_agent = "tivra-desktop";
    r.connect_timeout = 10s;
    r.total_timeout = 20s;
    return r;
  }();
  return client;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string SupportError::message() const {
  if (kind == Status) return fmt::format("relay status {}: {}", code, text);
  return "http: " + text;
}

std::string build_payload(const doctor::DoctorReport& report, const std::optional<std::string>& os_version) {
  std::string out = "Tivra desktop diagnostic report\n";
  out += fmt::format("app_version: {}\n", APP_VERSION);
  out += fmt::format("os_version:  {}\n", os_version.value_or("unknown"));
  out += fmt::format("doctor_all_ok: {}\n", report.all_ok ? "true" : "false");
  out += "\nchecks:\n";
  for (const auto& c : report.checks) out += fmt::format("  [{}] {}: {}\n", c.ok ? "ok" : "FAIL", c.name, c.detail);
  // The findings quote what programs and servers answered (an error may
  // name a proxy with its password): the report leaves less its secrets.
  return tivra_base::scrub_secrets(out);
}

std::string build_payload(const doctor::DoctorReport& report) {
  return build_payload(report, platform::os_product_version());
}

std::string safe_device_id(std::string_view key_b64) {
  std::string out;
  for (char ch : key_b64) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    out.push_back(keep ? ch : '_');
    if (out.size() == 128) break;
  }
  if (out.empty()) return "desktop";
  return out;
}

std::string iso8601_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(at.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  const sys_days day{days{secs / 86'400}};
  const long of_day = static_cast<long>(secs % 86'400);
  const year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), of_day / 3'600,
                     of_day % 3'600 / 60, of_day % 60);
}

std::string iso8601_utc_now() { return iso8601_utc(std::chrono::system_clock::now()); }

std::string boundary_for(std::string_view timestamp, std::string_view device_id) {
  std::string b = "tivradesktop";
  for (char ch : timestamp)
    if (std::string_view("+-.:TZ").find(ch) == std::string_view::npos) b.push_back(ch);
  b += device_id.substr(0, 8);
  return b;
}

void text_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
  body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
}

std::pair<std::string, std::string> build_multipart(std::string_view boundary, std::string_view report_text,
                                                    std::string_view device_id, std::string_view timestamp) {
  std::string body = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"payload\"; filename=\"doctor-report.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n{}\r\n",
      boundary, report_text);
  text_field(body, boundary, "build", APP_VERSION);
  text_field(body, boundary, "bundle_id", BUNDLE_ID);
  text_field(body, boundary, "device_id", device_id);
  text_field(body, boundary, "ts", timestamp);
  text_field(body, boundary, "source", "desktop");
  body += fmt::format("--{}--\r\n", boundary);
  return {std::move(body), fmt::format("multipart/form-data; boundary={}", boundary)};
}

std::expected<std::string, SupportError> upload(std::string_view report_text, std::string_view device_key_b64,
                                                std::string_view timestamp) {
  const std::string device_id = safe_device_id(device_key_b64);
  auto [body, content_type] = build_multipart(boundary_for(timestamp, device_id), report_text, device_id, timestamp);
  net::HttpRequest request = http_client();
  request.url = tivra_endpoints::support_base() + "/debug-logs";
  request.headers = {{"Content-Type", std::move(content_type)}};
  request.body = std::move(body);
  auto response = net::perform(request);
  if (!response) {
    // A head that arrived decides, even when its body then broke off.
    const long status = response.error().response_status;
    if (status == 0) return std::unexpected(SupportError{SupportError::Http, 0, response.error().message()});
    if (is_success(status)) return std::string(SENT_TEXT);
    return std::unexpected(SupportError{SupportError::Status, status, "<no body>"});
  }
  if (is_success(response->status)) return std::string(SENT_TEXT);
  return std::unexpected(
      SupportError{SupportError::Status, response->status, tivra_base::utf8::lossy_decode(response->body)});
}

std::expected<std::string, SupportError> send_report() {
  const doctor::DoctorReport report = doctor::run();
  const std::string text = build_payload(report);
  const std::string key = app_state::STATE->keypair.ed25519_public_b64;
  return upload(text, key, iso8601_utc_now());
}

}  // namespace support
