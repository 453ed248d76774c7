#pragma once
// Which upload token the desktop hands the phone when it acknowledges a
// pairing: TIVRA_CONV_TOKEN, else the key store's "upload-token" file.
// Looked up afresh on every call.
#include <optional>
#include <string>

namespace upload_token {

std::optional<std::string> resolve_upload_token();

}  // namespace upload_token
