#include "rpc_engine/terminal/config_dir.hpp"

#include "tivra_base/paths.hpp"

namespace rpc_engine::terminal {

std::filesystem::path ride1_config_dir() { return tivra_base::paths::ride1_config_dir(); }

}  // namespace rpc_engine::terminal
