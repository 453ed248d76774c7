#pragma once
// The checks made before setup installs anything: the system release,
// free disk space, writable setup folders, the keychain, which runtimes
// are present, and whether the relay answers. Every problem is an item;
// only the first failed non-advisory item blocks setup.
#include <vector>

#include "preflight/item.hpp"

namespace preflight {

PreflightItem check_os();
PreflightItem check_disk();
PreflightItem check_data_dir();
PreflightItem check_keychain();
// "claude", "python", "tmux", in that order.
std::vector<PreflightItem> check_runtimes();
PreflightItem check_relay();
// The eight items in order. Blocking.
std::vector<PreflightItem> run();

}  // namespace preflight
