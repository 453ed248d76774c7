#pragma once
// The gated configuration folder (where the card-prose datasets live) is
// decided by the program that links this unit; it installs a resolver.
#include <filesystem>
#include <functional>
#include <optional>

namespace tivra_card_prose {

using ConfigDirResolver = std::function<std::filesystem::path()>;

// Replaces any earlier resolver.
void set_config_dir_resolver(ConfigDirResolver resolver);
// The installed resolver's answer; without one, the default gated folder.
std::filesystem::path config_dir();

// The gated configuration folder for the card-prose logs: the installed
// resolver's answer, else TIVRA_RIDE1_CONFIG_DIR when set and not empty,
// else nothing (the logs then fall back to CLAUDE_CONFIG_DIR or ~/.claude).
std::optional<std::filesystem::path> ride1_config_dir();

}  // namespace tivra_card_prose
