#pragma once
// The program's own files outside its two application folders: what the
// desktop and the hook program keep in the agent's configuration folder
// (~/.claude), the program's logs, and the `tiv` launcher. The agent's own
// files in ~/.claude stay, and so do the stop switches the user set there.
// Each step needs a usable HOME; without one it fails with a resolve error.
#include <string>
#include <vector>

#include "uninstall/report.hpp"

namespace uninstall {

// "ask-store": the card store ~/.claude/asks-keln.sqlite3 (every ask with
// its command preview and work context) and SQLite's files beside it.
UninstallStep remove_ask_store();

// "agent-folder-files": the rest of the two programs' files in ~/.claude:
// mode files, the auto-trip marker, the workspace trust store, the
// decision log, the pane-session map, the tab snapshot, the persistence
// log, the fail-open and break-glass files, the card logs, and what their
// interrupted rewrites left.
UninstallStep remove_agent_folder_files();

// "tiv-launcher": ~/.local/bin/tiv while it is still this program's own
// launcher; any other `tiv` stays (the step is ok and says so).
UninstallStep remove_tiv_launcher();

// "program-logs": the trace log and its previous file in ~/Library/Logs,
// the agent update's log and its folder. The running program keeps
// writing into the trace log it has open until it quits; nothing opens it
// again by name.
UninstallStep remove_program_logs();

// What uninstall leaves in place and names for the user, those present:
// the memory bridge's folder, a `tiv` that is not ours, the stop switches
// in ~/.claude, and a gated configuration folder placed outside the
// application data folder.
std::vector<std::string> kept_in_place();

}  // namespace uninstall
