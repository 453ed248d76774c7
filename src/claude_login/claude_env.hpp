#pragma once
// Every run of the agent's program that this module starts uses the gated
// configuration folder, so the account signed in here is the one the gated
// tabs use, and never inherits the variables that would make it think it
// runs inside another agent.
#include <filesystem>

#include "claude_login/login_child.hpp"
#include "tivra_base/process.hpp"

namespace claude_login {

// Removes tivra_llm_spawn::strip_env_names() and sets CLAUDE_CONFIG_DIR;
// returns the folder it set.
std::filesystem::path apply_claude_env(tivra_base::ProcessSpec& proc);
std::filesystem::path apply_claude_env(LoginCommand& command);

}  // namespace claude_login
