#pragma once
// Every folder the system keeps files in, built from HOME in one place.
// The layout is the same on every platform.
#include <filesystem>
#include <optional>

namespace tivra_base::paths {

// HOME when set to valid text.
std::optional<std::filesystem::path> home();
// HOME, or "." when unset.
std::filesystem::path home_or_dot();

// $HOME/Library/Logs
std::filesystem::path logs_dir();
// $HOME/Library/Application Support/com.tivra.desktop (the application data folder)
std::filesystem::path app_data_dir();
// $HOME/Library/Application Support/Tivra
std::filesystem::path app_support_dir();
// $HOME/.claude (the agent's own configuration folder)
std::filesystem::path claude_home_dir();
// TIVRA_RIDE1_CONFIG_DIR when set and not empty, else app_data_dir()/claude-config
// (the gated configuration folder the agent runs with in tiv windows).
std::filesystem::path ride1_config_dir();

}  // namespace tivra_base::paths
