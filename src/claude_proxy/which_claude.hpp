#pragma once
#include <filesystem>
#include <optional>

namespace claude_proxy {

// The agent's program "claude": the first executable of that name on PATH.
std::optional<std::filesystem::path> which_claude();

}  // namespace claude_proxy
