#pragma once
// Puts the agent program's own sign-in (claude_login) behind the connector
// dispatcher's "claude" connector, with the replies the phone expects.
#include "connectors/claude_signin.hpp"

namespace connectors::claude_signin {

// The hooks over claude_login, each blocking.
Hooks agent_program_hooks();

}  // namespace connectors::claude_signin
