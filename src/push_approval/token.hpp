#pragma once
#include <optional>
#include <string>

namespace push_approval {

// The bearer token, looked up afresh on every call (a token written while
// the program runs takes effect at the next push): TIVRA_PUSH_APPROVAL_TOKEN,
// TIVRA_ADMIN_TOKEN, the application-support "push-approval-token" file,
// then the older "Tivra Ride1" support location (the path itself when it
// is a file, else its "push-approval-token"). Values are trimmed; blank
// counts as missing.
std::optional<std::string> resolve_token();

}  // namespace push_approval
