#pragma once
// Prepares the gated configuration folder: settings.json registers the
// approval hook for the agent's events, .claude.json pre-clears the
// agent's first-run questions and registers the memory server.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gate_provision {

struct GateProvisionReport {
  std::vector<std::string> messages;
  std::string config_dir;
  bool settings_seeded = false;
  bool memory_registered = false;
};

// Never fails as a whole: each problem is a note and a false flag.
GateProvisionReport provision(std::optional<std::filesystem::path> memory_launcher);

// `TIVRA_KELN_ASK_PORT=${TIVRA_KELN_ASK_PORT:-8097} '<path>'`, quotes in
// the path written as '\''.
std::string hook_command(const std::filesystem::path& hook);
// The hook program a settings.json text registers for PreToolUse, read back
// from the command hook_command writes; none when it registers none.
std::optional<std::filesystem::path> registered_hook_program(std::string_view settings_json);
// Whether the gated folder holds the gate: its settings.json registers a
// hook program for PreToolUse that exists, may run and is kept from others
// as find_hook_program asks. The agent reads its hooks once, when it
// starts: one started before this holds runs ungated for its whole life.
bool gate_registered();
// Beside our executable, the application data folder, then the developers'
// build folder: the first executable regular file that, like its folder,
// belongs to this user or root and that no one else may write; given with
// its links resolved.
std::optional<std::filesystem::path> find_hook_program();

namespace testing {
// Replaces the hook candidates (nothing restores the built-in ones).
void set_hook_candidates(std::optional<std::vector<std::filesystem::path>> candidates);
}  // namespace testing

}  // namespace gate_provision
