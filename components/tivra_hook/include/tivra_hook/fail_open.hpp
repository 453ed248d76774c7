#pragma once
// Fail-open: when a permission card cannot reach the phone the call goes to
// the terminal; the third failure in a row switches the approval mode to
// standard and leaves a notice. A catastrophe never falls open.
#include <filesystem>
#include <optional>
#include <string>

#include "tivra_hook/answer.hpp"

namespace tivra_ride1_hook {

inline constexpr unsigned kFailOpenThreshold = 3;

HookAnswer fail_open_to_standard(const std::string& reason);
std::optional<std::filesystem::path> fail_streak_path();
void clear_fail_streak();
void flip_mode_to_standard();
void emit_fail_open_notice(const std::string& reason);

}  // namespace tivra_ride1_hook
