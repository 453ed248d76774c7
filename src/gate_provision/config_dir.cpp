#include "gate_provision/config_dir.hpp"

#include "tivra_base/paths.hpp"

namespace gate_provision {

std::filesystem::path gate_config_dir() { return tivra_base::paths::ride1_config_dir(); }

}  // namespace gate_provision
