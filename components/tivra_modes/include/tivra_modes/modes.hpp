#pragma once
// The approval, reviewer and kill-switch modes, each a small JSON file
// {"mode":"<word>"} in the agent's configuration folder, shared by the
// desktop, the hook program and people editing them by hand. Reading never
// fails (fail-safe default, one warning line on a bad file); writing is
// atomic: a reader sees the whole old file or the whole new one.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace rpc_engine::modes {

// One mode file: its test-only path variable, file name, allowed words
// (in order) and fail-safe default.
struct ModeFile {
  const char* path_variable;
  const char* file_name;
  std::span<const std::string_view> allowed;
  std::string_view default_word;

  std::filesystem::path path() const;
  std::string read() const;
  std::expected<std::string, std::string> write(std::string_view requested) const;
};

inline constexpr std::string_view kApprovalWords[] = {"standard", "assisted", "full_auto"};
inline constexpr std::string_view kReviewerWords[] = {"manual", "single", "triple"};
inline constexpr std::string_view kKillSwitchWords[] = {"on", "auto", "recommend", "off"};

inline constexpr ModeFile APPROVAL_MODE{"TIVRA_APPROVAL_MODE_PATH", "tivra_approval_mode.json", kApprovalWords,
                                        "assisted"};
inline constexpr ModeFile REVIEWER_MODE{"TIVRA_REVIEWER_MODE_PATH", "tivra_reviewer_mode.json", kReviewerWords,
                                        "single"};
inline constexpr ModeFile KILL_SWITCH_MODE{"TIVRA_KILL_SWITCH_MODE_PATH", "tivra_kill_switch_mode.json",
                                           kKillSwitchWords, "off"};

// The variable's value when TIVRA_GATE_TEST_PATHS is exactly "1" and the
// variable is set; else $HOME/.claude/<file_name> (.claude/<file_name>
// when HOME is unset or empty).
std::filesystem::path mode_path(const char* path_variable, std::string_view file_name);

// The kill-switch auto-trip marker (its presence carries the meaning).
std::filesystem::path kill_switch_auto_trip_path();

// The file's word (trimmed, ASCII lower-cased) when allowed, else the
// default. A missing file is silent; an unreadable, unparseable or
// out-of-list file logs one "[tivra-modes] WARNING: …" line.
std::string get_mode(const std::filesystem::path& path, std::span<const std::string_view> allowed,
                     std::string_view default_word);

// Validates, then writes {"mode":"<word>"} through a temporary file of its
// own (unique per write) renamed over the target. Gives the stored word or
// the error text ("invalid mode: …", "write failed…").
std::expected<std::string, std::string> set_mode(const std::filesystem::path& path,
                                                 std::span<const std::string_view> allowed,
                                                 std::string_view requested);

}  // namespace rpc_engine::modes
