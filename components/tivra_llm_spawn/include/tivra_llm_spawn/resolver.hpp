#pragma once
// Where the agent's program lives is decided by the desktop (or the hook)
// at start-up; this unit only keeps the function it was given.
#include <filesystem>
#include <functional>
#include <optional>

namespace tivra_llm_spawn {

using ClaudeResolver = std::function<std::optional<std::filesystem::path>()>;

// Replaces any earlier resolver.
void set_claude_resolver(ClaudeResolver resolver);
// Calls the installed resolver; without one, searches PATH for "claude".
std::optional<std::filesystem::path> which_claude();

}  // namespace tivra_llm_spawn
