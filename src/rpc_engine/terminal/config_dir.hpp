#pragma once
#include <filesystem>

namespace rpc_engine::terminal {

// The gated configuration folder the agent runs with in tiv windows:
// TIVRA_RIDE1_CONFIG_DIR when set and not empty, else the application data
// folder joined with "claude-config".
std::filesystem::path ride1_config_dir();

}  // namespace rpc_engine::terminal
