// Times whole commands the way a caller pays for them: from the spawn to the
// reaped exit, with one monotonic clock and nothing forked for the timing
// itself. The commands run interleaved (one sample of each in turn), so a
// change in the machine's load reaches all of them alike.
//
// Usage: command_timer [--runs N] [--warmup N] [--stdin FILE] [--measured K]
//                      NAME -- ARGV... [, NAME -- ARGV...]...
// Prints p50 and p90 of each command, then the ratio of each of the last K
// commands' p50 (and p90) to the sum of the others' (the baseline they are
// held to); K is 1 unless given, so two builds of one program can be
// timed in the same run against the same baseline.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<char*> argv;  // null-terminated
  std::vector<double> samples_us;
};

double now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// One run: stdin from the file (or /dev/null), output discarded. Returns
// the elapsed microseconds, or a negative value when the command could not
// be started or did not exit with status 0.
double run_once(const Command& c, const char* stdin_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path ? stdin_path : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double t0 = now_us();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ);
  int status = 0;
  if (rc == 0)
    while (waitpid(pid, &status, 0) < 0) {
    }
  const double t1 = now_us();
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return t1 - t0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: command_timer [--runs N] [--warmup N] [--stdin FILE] [--measured K] NAME -- ARGV... [, NAME -- "
               "ARGV...]...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 300, warmup = 10, measured = 1;
  const char* stdin_path = nullptr;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; i += 2) {
    if (i + 1 >= argc) usage();
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--warmup")) warmup = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--stdin")) stdin_path = argv[i + 1];
    else if (!std::strcmp(argv[i], "--measured")) measured = std::atoi(argv[i + 1]);
    else usage();
  }
  std::vector<Command> commands;
  while (i < argc) {
    if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) usage();
    Command c;
    c.name = argv[i];
    for (i += 2; i < argc && std::strcmp(argv[i], ",") != 0; ++i) c.argv.push_back(argv[i]);
    if (c.argv.empty()) usage();
    c.argv.push_back(nullptr);
    commands.push_back(std::move(c));
    if (i < argc) ++i;  // the ","
  }
  if (commands.empty() || runs < 1 || measured < 1 || static_cast<std::size_t>(measured) > commands.size()) usage();
  const std::size_t first_measured = commands.size() - static_cast<std::size_t>(measured);

  for (int r = 0; r < warmup; ++r)
    for (auto& c : commands)
      if (run_once(c, stdin_path) < 0) {
        std::fprintf(stderr, "%s failed (could not start, or a non-zero exit)\n", c.name.c_str());
        return 1;
      }
  int failures = 0;
  for (int r = 0; r < runs; ++r)
    for (auto& c : commands) {
      const double us = run_once(c, stdin_path);
      if (us < 0) ++failures;
      else c.samples_us.push_back(us);
    }

  std::printf("runs=%d (interleaved, after %d warm-up rounds)\n", runs, warmup);
  double base50 = 0, base90 = 0;
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const double p50 = percentile(commands[k].samples_us, 50), p90 = percentile(commands[k].samples_us, 90);
    std::printf("%-16s p50=%8.0f us  p90=%8.0f us\n", commands[k].name.c_str(), p50, p90);
    if (k < first_measured) {
      base50 += p50;
      base90 += p90;
    }
  }
  std::string others;
  for (std::size_t k = 0; k < first_measured; ++k) others += (k ? " + " : "") + commands[k].name;
  for (std::size_t k = first_measured; k < commands.size() && base50 > 0; ++k) {
    const Command& one = commands[k];
    std::printf("ratio %s / (%s): p50 %.2f  p90 %.2f\n", one.name.c_str(), others.c_str(),
                percentile(one.samples_us, 50) / base50, percentile(one.samples_us, 90) / base90);
  }
  for (std::size_t k = first_measured; k < commands.size() && base50 > 0; ++k) {
    const Command& one = commands[k];
    std::printf("difference %s - (%s): p50 %.0f us\n", one.name.c_str(), others.c_str(),
                percentile(one.samples_us, 50) - base50);
  }
  if (failures) {
    std::fprintf(stderr, "%d runs failed\n", failures);
    return 1;
  }
  return 0;
}
