#pragma once
// How this system keeps the machine from idle-sleeping: the command of a
// child process that holds the machine awake for as long as it runs, and
// never longer than this program: the child is started with a lifeline on
// its standard input (tivra_base::ChildInput::Lifeline) and ends when this
// process ends, however it ends.
#include <expected>
#include <string>
#include <vector>

namespace platform {

// macOS: /usr/bin/caffeinate -i -m -w <this pid>. Linux: systemd-inhibit
// holding an idle and sleep inhibitor around a child that reads the
// lifeline until it closes. An error text when this system has no such
// program.
std::expected<std::vector<std::string>, std::string> keep_awake_command();

// Ends the holders an earlier run of this program left behind (a version
// whose holder could outlive it): this user's inhibitors by "Tivra" whose
// holder no running desktop owns. The pids it ended.
std::vector<long> end_orphaned_keep_awake_holders();

}  // namespace platform
