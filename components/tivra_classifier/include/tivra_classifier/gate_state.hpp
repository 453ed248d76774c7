#pragma once
// The approval gate's own files and the card server's routes that answer
// cards or change modes. Whoever can change them can wave every later call
// through, so changing them is the owner's call alone, never the agent's
// or a reviewer's.
//
// The gate's folders: the agent's configuration folder ($HOME/.claude), the
// gated configuration folder the agent runs with in the program's own tabs,
// and CLAUDE_CONFIG_DIR when set. Their files: the approval, reviewer and
// kill-switch mode files and the auto-trip marker, the workspace trust
// store, the decision log, the ask store with its journal files, the
// pane-session map, the fail-open streak and notice, the break-glass audit
// log and marker, the master kill switch, and the settings files of the
// gated configuration folder (where the hook is registered).
//
// Reads HOME, TIVRA_RIDE1_CONFIG_DIR, CLAUDE_CONFIG_DIR and file metadata;
// keeps nothing between calls.
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::gate_state {

// Whether `path` (made absolute against `folder`, judged in every form) is
// one of the gate's files.
bool is_gate_file(std::string_view path, std::string_view folder);

// Whether `path` (made absolute against `folder`, judged in every form) is
// the agent's own configuration in a gated configuration folder, the one
// the agent in the program's tabs reads in place of "~/.claude": its
// instructions (CLAUDE.md), helper agents, commands, skills, rules, output
// styles, hooks, plugins and sign-in. Every later session there follows them.
bool is_agent_configuration(std::string_view path, std::string_view folder);

// The gated configuration folders, absolute and in every form, for a check
// of many paths.
std::vector<std::string> gated_configuration_folders();

// Whether the shell line may write, move or delete one of the gate's files
// or a folder holding them. Paths are read as the shell reads them: quotes
// and escapes, "~" and "$HOME", relative to the folder the command runs in
// (the call's folder and the line's own "cd" commands), globs and variables
// in a gate folder matched against its files. A line that only reads (every
// command a reading tool or a plain git command, with no output redirect or
// substitution) writes nothing. Code the gate does not read (an inline
// script, a here-document or here-string, text printed into a pipe, a
// variable's value) that names a kill switch or the break-glass marker may
// clear the one or arm the other, and counts too. The values the line
// gives its own variables are put in where they are used; a line that
// would take more forms than the bounds allow is `Unchecked`.
enum class GateWrite { No, Yes, Unchecked };
GateWrite shell_writes_gate_state(std::string_view command, std::string_view call_folder);

// Whether the shell line calls the card server's answer or mode routes,
// with any program (curl, wget, nc, an inline script).
bool shell_calls_gate_routes(std::string_view command);

}  // namespace tivra_classifier::gate_state
