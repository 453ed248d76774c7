#pragma once
// The standard output the user started the program with. Start-up points
// standard output and standard error at the trace log; what the user must
// see where they started the program (the pairing code of a start without
// a window) goes to this copy, kept before that.
#include <string_view>

namespace window {

class LaunchOutput {
 public:
  // A copy of standard output as it is now (close-on-exec); none when
  // standard output is not open.
  static LaunchOutput keep_standard_output();

  LaunchOutput() = default;
  LaunchOutput(LaunchOutput&& other) noexcept;
  LaunchOutput& operator=(LaunchOutput&& other) noexcept;
  LaunchOutput(const LaunchOutput&) = delete;
  LaunchOutput& operator=(const LaunchOutput&) = delete;
  ~LaunchOutput();

  // Whether it is a terminal: a start the user runs in one.
  bool is_terminal() const;
  // Writes `text` whole. Nothing when it is the file standard error goes
  // to now (the trace log, or the same terminal when there is no log),
  // where the caller logs the same text: it shows there once. A reader
  // that is gone (a closed pipe, a terminal hung up) only loses the text.
  void write(std::string_view text) const;

 private:
  explicit LaunchOutput(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace window
