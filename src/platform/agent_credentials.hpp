#pragma once
// The coding agent's own sign-in record (a JSON text holding
// claudeAiOauth.accessToken and expiresAt). macOS keeps it in the login
// keychain (item "Claude Code-credentials", account "korvend", read with
// `security` under a 5 s deadline); on Linux the agent writes the same JSON
// to `.credentials.json` in its configuration folder: the gated folder the
// desktop runs it with first, then $HOME/.claude.
#include <optional>
#include <string>

namespace platform {

// The trimmed record, or nothing when there is none or it cannot be read.
std::optional<std::string> agent_credentials_json();

}  // namespace platform
