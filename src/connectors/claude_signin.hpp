#pragma once
// The coding agent's own sign-in, as the connectors use it: its state for
// the status record, and the phone's start, completion and sign-out. The
// agent-program module fills these at start-up (install); until then the
// state is read here with `claude auth status --json` and the three phone
// steps answer that they are not available.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "tivra_base/json.hpp"

namespace connectors::claude_signin {

struct ClaudeAccount {
  bool logged_in = false;
  std::optional<std::string> subscription_type;
  std::optional<std::string> email;
  std::optional<std::string> auth_method;
};

// Each is blocking; the texts of a failure go to the phone unchanged.
struct Hooks {
  std::function<std::expected<ClaudeAccount, std::string>()> current_account;
  std::function<std::expected<tivra_base::Json, std::string>()> start_phone_login;
  std::function<std::expected<tivra_base::Json, std::string>(std::string code)> complete_phone_login;
  std::function<std::expected<tivra_base::Json, std::string>()> logout;
};

// Empty members keep the built-in ones.
void install(Hooks hooks);
Hooks installed();

// The built-in state reader: the agent's `auth status --json`.
std::expected<ClaudeAccount, std::string> read_current_account();
ClaudeAccount parse_account(std::string_view output);

}  // namespace connectors::claude_signin
