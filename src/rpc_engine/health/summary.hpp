#pragma once
// "health.summary": is the approval path on this computer sound right now?
// Four components (message store, agent credentials, kill switch, ask
// store) and the degraded-mode flag of the sealed message path.
#include <filesystem>

#include "tivra_base/json.hpp"

namespace rpc_engine::health {

// HOME joined with the relative path, or "." joined with it without HOME.
std::filesystem::path home_join(const std::filesystem::path& relative);

// Blocking; never fails.
tivra_base::Json summary();

}  // namespace rpc_engine::health
