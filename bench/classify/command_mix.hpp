#pragma once
#include <string>
#include <vector>

// A realistic mix of agent shell commands: reads, builds, git, edits,
// installs, deletes and pipelines, in the rough proportions an agent uses.
std::vector<std::string> command_mix(std::size_t count);
