#pragma once
// The phone's settings: which keys and values a "set-mode" message may
// store, the mirroring of the three modes into their files, and the reply
// of "settings.modes". The reply never carries an error: anything missing
// or unreadable gives the member's default.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace pair_store {
class Database;
}

namespace app_state {

bool is_allowed_setting_key(std::string_view key);
// Exact, case-sensitive comparison (owner_user_id: any non-blank text).
bool is_allowed_setting_value(std::string_view key, std::string_view value);

// Writes the mode file of reviewer_mode, approval_mode or kill_switch_mode;
// other keys write nothing. Gives the writer's error text, or none.
std::optional<std::string> write_mode_file_for_key(std::string_view key, std::string_view value);

// Reads one setting of one pair from the per-pair store; none for a missing
// row and for any failure of the store.
using PairSettingReader = std::function<std::optional<std::string>(std::string_view pair_id, std::string_view key)>;

// The seven members of the "settings.modes" reply for the pair.
tivra_base::Json settings_modes_response(const PairSettingReader& read_setting, std::string_view pair_id);

// The same over the per-pair store; any store failure reads as a missing row.
tivra_base::Json settings_modes_response(pair_store::Database& store, std::string_view pair_id);

// TIVRA_MASTER_KILL_SWITCH_PATH when set (even empty), else $HOME/.claude/kill_switch
// (./.claude/kill_switch without HOME).
std::string master_kill_switch_path();

}  // namespace app_state
