#pragma once
// The support report: the doctor's findings rendered as a short text with
// the application and system versions, uploaded to the maker's support
// endpoint as one multipart form. Nothing is stored, logged or retried.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "doctor/doctor.hpp"

namespace support {

inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view BUNDLE_ID = "com.tivra.desktop";
inline constexpr std::string_view SENT_TEXT = "Sent to Tivra support. Thanks \u2014 we'll take a look.";

struct SupportError {
  enum Kind { Http, Status };
  Kind kind = Http;
  long code = 0;     // Status: the service's answer
  std::string text;  // Http: the client's error text; Status: the body

  // "http: {error}" or "relay status {code}: {body}".
  std::string message() const;
};

// The plain-text report, every line ending in "\n", less its secrets;
// `os_version` nothing gives "unknown".
std::string build_payload(const doctor::DoctorReport& report, const std::optional<std::string>& os_version);
// The same with this system's release.
std::string build_payload(const doctor::DoctorReport& report);

// Letters, digits and "-" kept, anything else "_"; "desktop" when empty;
// at most 128 characters.
std::string safe_device_id(std::string_view key_b64);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds; a clock before the epoch
// counts as the epoch.
std::string iso8601_utc(std::chrono::system_clock::time_point at);
std::string iso8601_utc_now();

// "tivradesktop" + the timestamp's digits + the first 8 characters of the
// device identifier.
std::string boundary_for(std::string_view timestamp, std::string_view device_id);

// Appends one simple form part (name and value).
void text_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value);
// (body bytes, content type): the report file part, then build, bundle_id,
// device_id, ts and source.
std::pair<std::string, std::string> build_multipart(std::string_view boundary, std::string_view report_text,
                                                    std::string_view device_id, std::string_view timestamp);

// Runs the doctor and uploads its report with the desktop identity's
// public signing key. Blocking (the doctor, then at most 20 s of upload).
std::expected<std::string, SupportError> send_report();
// The upload itself, for a given report text, device key and timestamp.
std::expected<std::string, SupportError> upload(std::string_view report_text, std::string_view device_key_b64,
                                                std::string_view timestamp);

}  // namespace support
