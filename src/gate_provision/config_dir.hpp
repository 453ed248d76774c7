#pragma once
// The gated configuration folder: the agent's CLAUDE_CONFIG_DIR for every
// run this program starts, where the approval hook is registered.
#include <filesystem>

namespace gate_provision {

// TIVRA_RIDE1_CONFIG_DIR when set and not empty (taken unchanged), else
// the application data folder's "claude-config". The same rule as
// tivra_base::paths::ride1_config_dir, which it calls.
std::filesystem::path gate_config_dir();

}  // namespace gate_provision
