#pragma once
// The doctor: eleven health checks of this computer's setup, in a fixed
// order, each a name, a pass flag and a text for people. It only reads
// state, runs `claude --version` and opens two test connections to the
// relay; it keeps nothing between runs and two runs share nothing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "claude_update/claude_update.hpp"
#include "tivra_base/json.hpp"

namespace doctor {

struct DoctorCheck {
  std::string name;
  bool ok = false;
  std::string detail;
};

struct DoctorReport {
  bool all_ok = false;
  std::vector<DoctorCheck> checks;
};

// {name, ok, detail} and {all_ok, checks}, keys in that order.
tivra_base::Json to_json(const DoctorCheck& check);
tivra_base::Json to_json(const DoctorReport& report);

// Blocking (the local checks run children; the relay check waits up to
// about 10 s on the network). Never fails: every problem is a check with
// ok false, and every check is always present.
DoctorReport run();

// all_ok is true exactly when every check passed.
DoctorReport report_of(std::vector<DoctorCheck> checks);

DoctorCheck check_claude();
DoctorCheck check_relay();
DoctorCheck check_claude_update();
DoctorCheck check_memory();

// The update-loop check for a given state and clock (unix seconds now;
// nothing when the clock reads before the epoch).
DoctorCheck check_claude_update_at(const claude_update::UpdateState& state, std::optional<std::uint64_t> now);
// 59 -> "59s", 60 -> "1m", 3600 -> "1h", 86400 -> "1d" (integer division).
std::string format_age(std::uint64_t seconds);

}  // namespace doctor
