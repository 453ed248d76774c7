#pragma once
// Keep-awake: an opt-in switch, stored in power.json, that holds one child
// process keeping the machine from idle-sleeping while the program runs;
// and one sentence of advice about the machine's own sleep timers.
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

namespace power {

struct PowerSetting {
  bool keep_awake = false;
};

struct SleepRecommendation {
  bool ok = true;
  std::string detail;
};

// "$HOME/Library/Application Support/Tivra/power.json"; none without HOME.
std::optional<std::filesystem::path> setting_path();

// The stored switch; false without HOME or with a missing, unreadable or
// invalid file.
bool load_setting();
// Saves the switch (failures are logged), then starts or stops the child.
PowerSetting set_keep_awake(bool enabled);
// Makes sure one keep-awake child runs. It ends with this process, also
// when the process is killed or crashes.
void start_assertion();
// Ends the keep-awake holders an earlier run left running after it ended
// (each logged); this run's own holder is never touched. Blocks briefly.
void end_orphaned_holders();
// Ends the keep-awake child, if any.
void stop_assertion();
// The pid of the held child, if one is held (tests and diagnostics).
std::optional<long> held_child_pid();
// Whether the keep-awake child runs now: only then is the computer held awake.
bool holder_running();

// Says the computer won't sleep only while the holder runs.
SleepRecommendation sleep_recommendation();
// Replaces how the keep-awake child's command is found (tests); an empty
// function restores the platform's.
void set_keep_awake_command(std::function<std::expected<std::vector<std::string>, std::string>()> command);

// The advice for `pmset -g custom` output (exposed for tests).
SleepRecommendation recommendation_from_pmset(std::string_view output);

}  // namespace power
