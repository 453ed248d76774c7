#pragma once
// Signals across a fork. A freshly forked child runs this process's signal
// handlers until it resets them, and a signal sent to the whole process
// group (Ctrl+C on a terminal) reaches it there: the handler would then
// act, in the child, on this process's pipes and state. So every signal is
// blocked in the forking thread from just before the fork; the parent takes
// its own mask back right after, and the child resets its handlers before
// it unblocks anything.
#include <pthread.h>
#include <signal.h>

namespace tivra_base::detail {

class SignalsBlockedAcrossFork {
 public:
  SignalsBlockedAcrossFork() {
    sigset_t all;
    sigfillset(&all);
    held_ = ::pthread_sigmask(SIG_SETMASK, &all, &saved_) == 0;
  }
  ~SignalsBlockedAcrossFork() { restore(); }
  SignalsBlockedAcrossFork(const SignalsBlockedAcrossFork&) = delete;
  SignalsBlockedAcrossFork& operator=(const SignalsBlockedAcrossFork&) = delete;

  // In the parent, once the fork is done: the thread's own mask again.
  void restore() {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    held_ = false;
  }

 private:
  sigset_t saved_;
  bool held_ = false;
};

}  // namespace tivra_base::detail
