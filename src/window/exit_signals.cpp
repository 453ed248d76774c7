#include "window/exit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"

namespace window {
namespace {

constexpr int EXIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The writing end of the pipe the handler reports on; set once, before the
// handlers are installed, and never changed.
int exit_signal_pipe = -1;

void on_exit_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  (void)!::write(exit_signal_pipe, &byte, 1);
  errno = saved;
}

const char* exit_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "signal";
}

void restore_default_exit_handlers() {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int s : EXIT_SIGNALS) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == on_exit_signal) ::sigaction(s, &plain, nullptr);
  }
}

}  // namespace

void watch_exit_signals(std::function<void()> quit) {
  static std::once_flag once;
  std::call_once(once, [&quit] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      tivra_base::log_line("[tivra] cannot watch for SIGTERM: no pipe \u2014 a signal ends the program at once");
      return;
    }
    // The handler must never block: a full pipe already holds a signal.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    exit_signal_pipe = fds[1];
    const int read_end = fds[0];
    try {
      tivra_base::start_detached_thread("tivra-signals", [read_end, quit = std::move(quit)] {
        unsigned char byte = 0;
        ssize_t n;
        while ((n = ::read(read_end, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) return;
        // A second signal is not waited for: it ends the process as usual.
        restore_default_exit_handlers();
        tivra_base::logf("[tivra] {} received \u2014 quitting", exit_signal_name(byte));
        if (quit) quit();
      });
    } catch (const std::exception&) {
      tivra_base::log_line("[tivra] cannot watch for SIGTERM: no thread \u2014 a signal ends the program at once");
      return;
    }
    struct sigaction caught {};
    caught.sa_handler = on_exit_signal;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    for (int s : EXIT_SIGNALS) {
      // A signal this program was started ignoring (`nohup` for SIGHUP, a
      // background job's SIGINT) stays ignored.
      struct sigaction inherited {};
      if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &caught, nullptr);
    }
  });
}

}  // namespace window
