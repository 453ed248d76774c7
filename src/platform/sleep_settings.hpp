#pragma once
// The machine's own sleep timers, as the platform's power tool prints them.
#include <expected>
#include <optional>
#include <string>

namespace platform {

struct SleepSettingsOutput {
  bool started = false;        // false: the tool could not be started (`error` says why)
  std::string error;
  bool success = false;        // the tool exited with status 0
  std::string status_text;     // its exit status as the platform prints it
  std::string out;             // its standard output
};

// macOS: `/usr/bin/pmset -g custom`. None where this system has no such
// tool (Linux), so callers can say so honestly.
std::optional<SleepSettingsOutput> read_sleep_settings();

}  // namespace platform
