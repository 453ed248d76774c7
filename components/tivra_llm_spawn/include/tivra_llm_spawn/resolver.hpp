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
// The installed resolver's answer (taken as is, untested) when it gives
// one; otherwise the first absolute folder of TIVRA_EXTRA_BIN_DIRS, then of
// PATH, that holds an executable "claude" (see claude_in_dir); empty and
// relative entries are skipped.
std::optional<std::filesystem::path> which_claude();

// dir/"claude" when it is a regular file (symbolic links followed) with at
// least one execute bit set; an empty dir means the current folder.
std::optional<std::filesystem::path> claude_in_dir(const std::filesystem::path& dir);

}  // namespace tivra_llm_spawn
