#pragma once
// A private X server for the window tests: Xvfb on a free display number,
// started once per test program and ended with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tivra_base/process.hpp"

namespace window::testing {

class Xvfb {
 public:
  // None when Xvfb is not installed or does not start.
  static std::optional<int> start_once() {
    static Xvfb server;
    if (!server.tried_) server.start();
    return server.display_;
  }

  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  void start() {
    tried_ = true;
    auto program = tivra_base::find_program("Xvfb");
    if (!program) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      // Clients reach it by its abstract socket only: a socket file would
      // need the shared /tmp/.X11-unix folder, which Xvfb makes and never
      // removes.
      ::execl(program->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
              "-nolisten", "unix", "+extension", "GLX", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return;
    }
    pid_ = pid;
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = std::stoi(number);
    std::string display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
  }

  bool tried_ = false;
  pid_t pid_ = -1;
  std::optional<int> display_;
};

}  // namespace window::testing
