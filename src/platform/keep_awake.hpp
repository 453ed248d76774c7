#pragma once
// How this system keeps the machine from idle-sleeping: the command of a
// child process that holds the machine awake for as long as it runs.
#include <expected>
#include <string>
#include <vector>

namespace platform {

// macOS: /usr/bin/caffeinate -i -m. Linux: systemd-inhibit holding an idle
// and sleep inhibitor around a sleeping child. An error text when this
// system has no such program.
std::expected<std::vector<std::string>, std::string> keep_awake_command();

}  // namespace platform
