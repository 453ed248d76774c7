#include "platform/open_url.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tivra_base/child_groups.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/process_state.hpp"
#include "tivra_test/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__

// Running and not a zombie.
bool browser_alive(pid_t pid) { return !tivra_test::process_ended(pid); }

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// Where xdg-open knows no desktop it runs the browser in the foreground and
// waits for it. That browser is the user's: it outlives the program that
// asked for it, the program's stop of its child groups at Quit included,
// and what it prints goes nowhere near the program's log.
TEST(OpenInBrowser, TheBrowserTheOpenerWaitsForOutlivesTheStopAndTheProgram) {
  tivra_test::TempDir dir{"open-url"};
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path ready = dir / "browser-ready";
  const fs::path log = dir / "trace.log";
  const auto sleep = tivra_base::find_program("sleep", "/usr/bin:/bin");
  ASSERT_TRUE(sleep);
  write_script(dir / "browser", "echo browser-output; echo browser-error >&2\nprintf '%s %s\\n' \"$$\" \"$1\" > '" +
                                    ready.string() + ".tmp' && mv '" + ready.string() + ".tmp' '" + ready.string() +
                                    "'\nexec '" + sleep->string() + "' 300\n");
  write_script(bin / "xdg-open", "'" + (dir / "browser").string() + "' \"$1\"\n");
  const std::string url = "https://slack.test/oauth/v2/authorize?state=a%20b&x=1";

  // The desktop: its output and error on its log file, as the program's
  // are; opens the address, then stops its child groups as Quit does, and
  // ends.
  const pid_t desktop = ::fork();
  ASSERT_GE(desktop, 0);
  if (desktop == 0) {
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0) ::_exit(4);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    open_in_browser(url);
    for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!fs::exists(ready)) ::_exit(2);
    if (tivra_base::tracked_child_groups() != 0) ::_exit(3);
    (void)tivra_base::end_child_groups(std::chrono::milliseconds(500));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(desktop, &status, 0), desktop);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: the browser never started; 3: the opener is a listed child";
  const std::string logged = tivra_base::read_file(log).value_or("");
  EXPECT_EQ(logged.find("browser-"), std::string::npos) << "the browser wrote into the program's log: " << logged;

  std::istringstream line(tivra_base::read_file(ready).value_or(""));
  pid_t browser = 0;
  std::string got_url;
  line >> browser >> got_url;
  ASSERT_GT(browser, 1);
  EXPECT_EQ(got_url, url);
  EXPECT_TRUE(browser_alive(browser)) << "the user's browser ended with the program";
  EXPECT_NE(::getsid(browser), ::getsid(0)) << "the opener runs in a session of its own";
  EXPECT_NE(::getpgid(browser), ::getpgrp());

  ::kill(browser, SIGKILL);
  for (int i = 0; i < 100 && browser_alive(browser); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(browser_alive(browser));
}

#endif

}  // namespace
}  // namespace platform
