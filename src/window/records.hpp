#pragma once
// The reply records the window's commands answer with, and their JSON
// writers. Keys are written in the order the page and outside callers rely
// on; a "text or null" member is always present.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor.hpp"
#include "tivra_base/json.hpp"

namespace window {

using tivra_base::Json;

struct ClaudeStatus {
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<std::string> error;
};

struct TmuxStatus {
  bool ok = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool managed = false;
  std::string detail;
};

struct InstallResult {
  bool ok = false;
  std::optional<std::string> installed_path;
  std::optional<std::string> error;
};

struct VerifyResult {
  bool ok = false;
  std::uint64_t latency_ms = 0;
  std::string reply_excerpt;
  std::optional<std::string> error;
};

struct SleepAdvice {
  bool ok = true;
  std::string detail;
};

struct KeepAwakeSetting {
  bool keep_awake = false;
};

// The keep-running record leaves `login_item_error` out when there is none.
struct KeepAliveSetting {
  bool keep_alive = true;
  std::optional<std::string> login_item_error;
};

struct PairPayload {
  std::string url;
  std::string qr_png_b64;
};

struct PairStatus {
  bool paired = false;
  std::optional<std::string> peer_pubkey;
  std::string desktop_pubkey;
  std::string desktop_routing_pubkey;
  bool relay_connected = false;
  std::optional<std::string> relay_last_error;
  std::optional<std::string> relay_state;
  std::optional<std::int64_t> relay_last_inbound_secs_ago;
  std::uint64_t relay_reconnects = 0;
  std::uint64_t relay_rpcs_in = 0;
};

using DoctorCheck = doctor::DoctorCheck;
using DoctorReport = doctor::DoctorReport;

// Who a connector's stored credentials belong to: the paired phone's
// routing key and the desktop's own identity.
struct PairRouting {
  std::string peer_routing_pubkey_b64;
  std::string desktop_public_b64;
  std::string desktop_routing_pubkey_b64;
};

Json to_json(const ClaudeStatus& v);
Json to_json(const TmuxStatus& v);
Json to_json(const InstallResult& v);
Json to_json(const VerifyResult& v);
Json to_json(const SleepAdvice& v);
Json to_json(const KeepAwakeSetting& v);
Json to_json(const KeepAliveSetting& v);
Json to_json(const PairPayload& v);
Json to_json(const PairStatus& v);
using doctor::to_json;

}  // namespace window
