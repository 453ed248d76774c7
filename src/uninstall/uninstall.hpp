#pragma once
// Uninstall: tells the paired phone to pair again, then removes what the
// desktop program installed and stored on this computer, step by step,
// never stopping at a failed step: its two application folders and the
// runtimes, its files in the agent's configuration folder, its logs and
// its `tiv` launcher. The memory bridge's folder stays (all but its plain
// token copies), and so does the application itself; the report names
// what was left in place.
//
// From its first step on, the process counts as uninstalled: setup
// reruns, watchers, daily tasks and the crash relaunch stand down, and
// the exit that follows is the user's quit, so nothing it removed comes
// back while the program is still open.
#include <functional>
#include <string>

#include "uninstall/report.hpp"
#include "uninstall/steps.hpp"

namespace uninstall {

// The outside effects, replaceable in tests.
struct Seams {
  std::function<std::string()> notify_phone;  // the notification's outcome text
  Bootout bootout;
  UnregisterLoginItem unregister_login_item;
};

// The phone notice over the process's relay link, this system's
// background-job stop and login item.
Seams system_seams();

// Blocking: run it off the window's main thread.
UninstallReport run(const Seams& seams);

}  // namespace uninstall
