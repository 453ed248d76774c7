#pragma once
// Texts the relay handler derives from phone payloads for its log lines
// and file names.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace app_state {

struct RecoveryHint {
  std::string kind;        // "type" member, or "<missing>"
  std::string request_id;  // "request_id" member, or empty
};

// Reads the top object's "type" and "request_id" of a payload that did not
// decode as a sealed payload (or was too large to be read as one), at any
// size and without building the value; the parser's error text when it is
// not JSON at all.
std::expected<RecoveryHint, std::string> parse_recovery_hint(std::string_view plaintext);

// A single safe path component for a file from the phone:
// 32-hex-digit random id + "-" + the name's last component cut to
// [A-Za-z0-9._-] (at most 128 kept), or id + ".bin" when nothing but dots
// is left.
std::string safe_upload_filename(std::optional<std::string_view> received);

// "<method> -> err" / "-> ok (empty)" / "-> ok windows=N" (tmux.windows) / "-> ok".
std::string format_rpc_result_summary(std::string_view method, const tivra_base::Json* result,
                                      const std::optional<std::string>& error);

// The text cut as clip_log_text cuts it (its first 256 characters and a
// mark), every control character replaced by "?".
std::string sanitise_log(std::string_view text);

}  // namespace app_state
