#pragma once
// The agent's program updates itself once a day with its own `update`
// command; the outcome of the last attempt is kept for the window and the
// doctor and appended to ~/Library/Logs/Tivra/claude_update.log.
#include <cstdint>
#include <optional>
#include <string>

#include "tivra_base/json.hpp"

namespace claude_update {

struct UpdateState {
  std::optional<std::uint64_t> last_run_at;
  std::optional<std::string> last_version_before;
  std::optional<std::string> last_version_after;
  std::optional<std::string> last_status;  // "ok", "skip" or "fail"
  std::optional<std::string> last_reason;
};

// {last_run_at, last_version_before, last_version_after, last_status,
// last_reason}, nulls for absent values.
tivra_base::Json to_json(const UpdateState& state);

// Starts the daily attempt (the first at once) on a thread of its own.
void spawn_background_task();
// One attempt, blocking for at most 300 s plus two version reads; none
// once the program was uninstalled.
void run_once();
std::optional<std::string> read_version();
void record(const std::string& status, std::optional<std::string> before, std::optional<std::string> after,
            std::string reason);
UpdateState current_state();

// "[{time}] before=… after=… status=… reason=…" (without the line end).
std::string log_line_for(std::uint64_t unix_seconds, const std::optional<std::string>& before,
                         const std::optional<std::string>& after, const std::string& status, const std::string& reason);

namespace testing {
void reset_state();
}  // namespace testing

}  // namespace claude_update
