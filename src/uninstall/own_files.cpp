#include "uninstall/own_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "app_state/paths.hpp"
#include "claude_install/claude_install.hpp"
#include "connectors/token_export.hpp"
#include "tivra_base/paths.hpp"
#include "uninstall/home.hpp"
#include "uninstall/removal.hpp"

namespace uninstall {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAskStore = "asks-keln.sqlite3";
// SQLite keeps recent writes, its locks and a rollback journal beside it.
constexpr std::array<std::string_view, 3> kAskStoreCompanions{"-wal", "-shm", "-journal"};

// Written in ~/.claude by the desktop or the hook program, read by nothing
// else. The stop switches there (`kill_switch`, `kill_switch_tivra`) are
// the user's and stay. `owner_override` is the break-glass marker: left
// armed it would spare a reinstalled gate's cards for up to a day.
constexpr std::array<std::string_view, 24> kAgentFolderFiles{
    "tivra_approval_mode.json",    "tivra_reviewer_mode.json",       "tivra_kill_switch_mode.json",
    "tivra_kill_switch_auto_trip", "tivra_workspace_trust.json",     "tivra_decisions.jsonl",
    "tivra-pane-sessions.json",    "tivra-pane-marks.jsonl",         "tivra-pane-marks.jsonl.1",
    "tivra-tabs.json",             "tivra-tabs.json.prev",
    "tivra-persist.log",           "tivra-persist.log.1",            "tivra-cardserver-dead",
    "tivra_fail_open_streak.json", "tivra_fail_open_notice.json",    "tivra_card_delivery.log",
    "tivra-hooks-broken.log",      "owner_override",                 "tivra_owner_override_audit.log",
    "grandma-card-dataset.jsonl",  "grandma-card-failures.jsonl",    "grandma-card-feedback.jsonl",
    ".tivra-pane-sessions.lock"};
// The hook's own temporary name for the pane-session map:
// ".tivra-pane-sessions.<pid>.tmp".
constexpr std::string_view kPaneSessionsTempHead = ".tivra-pane-sessions.";
constexpr std::string_view kTempTail = ".tmp";

constexpr std::array<std::string_view, 2> kStopSwitches{"kill_switch", "kill_switch_tivra"};

// In ~/Library/Logs.
constexpr std::array<std::string_view, 3> kLogFiles{"tivra-trace.log", "tivra-trace.log.1", "Tivra/claude_update.log"};
constexpr std::string_view kTraceLog = "tivra-trace.log";
constexpr std::string_view kUpdateLogFolder = "Tivra";

bool entry_present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A rewrite cut short leaves its temporary file: ".<name>.tmp-<pid>-<hex>"
// for the whole-file writers ("<name>.tmp-<pid>-<hex>" for the mode
// files), the hook's own name for the pane map.
bool leftover_of_a_rewrite(std::string_view entry) {
  if (entry.starts_with(kPaneSessionsTempHead) && entry.ends_with(kTempTail)) return true;
  if (entry.starts_with('.')) entry.remove_prefix(1);
  return std::any_of(kAgentFolderFiles.begin(), kAgentFolderFiles.end(), [entry](std::string_view own) {
    return entry.size() > own.size() + kTempTail.size() && entry.starts_with(own) &&
           entry.substr(own.size()).starts_with(kTempTail);
  });
}

UninstallStep unresolved(std::string name, const std::string& error) {
  return {std::move(name), false, "resolve HOME: " + error};
}

// The trace log this process writes its standard error into.
bool is_this_process_output(const fs::path& path) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(STDERR_FILENO, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

UninstallStep remove_ask_store() {
  const std::string name = "ask-store";
  auto home = resolve_home();
  if (!home) return unresolved(name, home.error());
  std::vector<std::string> names{std::string(kAskStore)};
  for (auto companion : kAskStoreCompanions) names.push_back(std::string(kAskStore) + std::string(companion));
  const fs::path folder = *home / ".claude";
  return removals_step(name, folder, remove_named(folder, names));
}

UninstallStep remove_agent_folder_files() {
  const std::string name = "agent-folder-files";
  auto home = resolve_home();
  if (!home) return unresolved(name, home.error());
  const fs::path folder = *home / ".claude";
  std::vector<std::string> names(kAgentFolderFiles.begin(), kAgentFolderFiles.end());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (leftover_of_a_rewrite(entry)) names.push_back(entry);
  }
  return removals_step(name, folder, remove_named(folder, names));
}

UninstallStep remove_tiv_launcher() {
  const std::string name = "tiv-launcher";
  auto home = resolve_home();
  if (!home) return unresolved(name, home.error());
  const fs::path launcher = claude_install::tiv_launcher_path(*home);
  if (!entry_present(launcher)) return {name, true, launcher.string() + " (already absent)"};
  if (!claude_install::is_own_tiv_launcher(launcher))
    return {name, true, "kept " + launcher.string() + ": not Tivra's launcher (the user's own, a link, or changed since)"};
  return remove_file(name, launcher);
}

UninstallStep remove_program_logs() {
  const std::string name = "program-logs";
  auto home = resolve_home();
  if (!home) return unresolved(name, home.error());
  const fs::path folder = *home / "Library/Logs";
  const bool writing_into_it = is_this_process_output(folder / kTraceLog);
  Removals removals = remove_named(folder, std::vector<std::string>(kLogFiles.begin(), kLogFiles.end()));
  // The update log's folder is the program's own: it goes once empty.
  if (::rmdir((folder / kUpdateLogFolder).c_str()) == 0) removals.removed.emplace_back(kUpdateLogFolder);
  UninstallStep step = removals_step(name, folder, removals);
  const bool trace_removed = std::find(removals.removed.begin(), removals.removed.end(), kTraceLog) != removals.removed.end();
  if (writing_into_it && trace_removed) step.detail += " (Tivra writes on into the open trace log until it quits)";
  return step;
}

std::vector<std::string> kept_in_place() {
  std::vector<std::string> kept;
  // The bridge folder counts however it is reached, links followed.
  if (auto bridge = connectors::token_export::bridge_home(); bridge && bridge->is_absolute()) {
    struct stat st {};
    if (::stat(bridge->c_str(), &st) == 0) kept.push_back(bridge->string());
  }
  auto home = resolve_home();
  if (!home) return kept;
  const fs::path launcher = claude_install::tiv_launcher_path(*home);
  if (entry_present(launcher) && !claude_install::is_own_tiv_launcher(launcher)) kept.push_back(launcher.string());
  for (auto stop : kStopSwitches)
    if (const fs::path path = *home / ".claude" / stop; entry_present(path)) kept.push_back(path.string());
  // Placed outside the data folder by its variable, the gated folder was
  // not taken along with it.
  const fs::path gated = tivra_base::paths::ride1_config_dir();
  if (gated.is_absolute() && !lies_within(gated, app_state::data_dir_for_db()) && entry_present(gated))
    kept.push_back(gated.string());
  return kept;
}

}  // namespace uninstall
