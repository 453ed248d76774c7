#pragma once
// The kill switch (blocks calls that start another agent) and the card
// surface pause (decisions go to the terminal).
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace tivra_ride1_hook {

// Mode "on", or "auto" while the auto-trip marker exists.
bool kill_switch_blocking_spawn();
// $HOME/.claude/kill_switch_tivra exists.
bool tivra_kill_switch_present();

bool is_agent_spawn_action(const std::string& tool_name, const tivra_base::Json& tool_input);
// The command starts the agent's program in the background.
bool bash_spawns_background_claude(std::string_view command);

}  // namespace tivra_ride1_hook
