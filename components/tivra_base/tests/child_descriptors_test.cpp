// Every way this system starts a program hands it its standard streams
// and what it was given, never another descriptor of the starting process:
// not a pipe, a listening socket or a file opened without close-on-exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tivra_base/child_groups.hpp"
#include "tivra_base/child_spawn.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_base/process.hpp"
#include "tivra_test/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Writes to $1 the numbers of the descriptors the shell has open (below
// 256), then "pipe" or "other" for its standard input; waits on its input
// when $2 says so, as a lifeline reader does.
constexpr const char* kListDescriptors =
    "n=0; open=''; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && open=\"$open $n\"; n=$((n+1)); done; "
    "if [ -p /proc/$$/fd/0 ]; then in=pipe; else in=other; fi; "
    "printf '%s\\n%s\\n' \"${open# }\" \"$in\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; "
    "[ \"$2\" = wait ] && cat >/dev/null; exit 0";

// Descriptors of the kinds a library or another thread leaves open
// without close-on-exec, moved up to where a child would not look by
// chance; closed when the test ends.
class LeakedDescriptors {
 public:
  LeakedDescriptors() {
    int p[2];
    if (::pipe(p) == 0) keep(p[0]), keep(p[1]);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(listener, 4);
    keep(listener);
    keep(::open("/dev/null", O_RDONLY));
  }
  ~LeakedDescriptors() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t count() const { return fds_.size(); }

 private:
  void keep(int fd) {
    if (fd < 0) return;
    fds_.push_back(fd);
    const int high = ::fcntl(fd, F_DUPFD, 60);
    if (high >= 0) fds_.push_back(high);
  }
  std::vector<int> fds_;
};

std::string listing_when_written(const fs::path& report) {
  for (int i = 0; i < 1000; ++i) {
    if (auto text = tivra_base::read_file(report)) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<never written>";
}

struct StartRow {
  const char* name;
  // Starts the given `sh -c` command line its way.
  std::function<void(const std::vector<std::string>& argv)> start;
  // The report: the descriptors the child saw, the kind of its input.
  const char* expected;
};

TEST(ChildDescriptors, AChildSeesItsStandardStreamsAndWhatItWasGivenOnly) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
  LeakedDescriptors leaked;
  ASSERT_EQ(leaked.count(), 8u);
  const tivra_test::TempDir scratch("child-fds");
  const fs::path& dir = scratch.path();

  std::vector<tivra_base::LongChild> held;
  int lifeline_ends[2] = {-1, -1};
  const std::vector<StartRow> rows = {
      {"the runner",
       [](const std::vector<std::string>& argv) {
         tivra_base::ProcessSpec proc;
         proc.argv = argv;
         proc.deadline = std::chrono::seconds(20);
         EXPECT_TRUE(tivra_base::run_process(proc).value_or(tivra_base::ProcessResult{}).success());
       },
       "0 1 2\nother\n"},
      {"the runner with bytes on standard input",
       [](const std::vector<std::string>& argv) {
         tivra_base::ProcessSpec proc;
         proc.argv = argv;
         proc.stdin_bytes = "x";
         proc.deadline = std::chrono::seconds(20);
         EXPECT_TRUE(tivra_base::run_process(proc).value_or(tivra_base::ProcessResult{}).success());
       },
       "0 1 2\npipe\n"},
      {"a long child",
       [&](const std::vector<std::string>& argv) {
         auto child = tivra_base::spawn_long_child(argv);
         ASSERT_TRUE(child) << child.error().message();
         held.push_back(std::move(*child));
       },
       "0 1 2\nother\n"},
      {"a long child on a lifeline",
       [&](const std::vector<std::string>& argv) {
         auto child = tivra_base::spawn_long_child(argv, tivra_base::ChildInput::Lifeline);
         ASSERT_TRUE(child) << child.error().message();
         held.push_back(std::move(*child));
       },
       "0 1 2\npipe\n"},
      {"a detached program",
       [](const std::vector<std::string>& argv) {
         auto started = tivra_base::spawn_detached(argv);
         ASSERT_TRUE(started) << started.error().message();
       },
       "0 1 2\nother\n"},
      {"a spawn given a descriptor above the standard streams",
       [&](const std::vector<std::string>& argv) {
         ASSERT_EQ(::pipe2(lifeline_ends, O_CLOEXEC), 0);
         std::vector<char*> args;
         for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
         args.push_back(nullptr);
         tivra_base::ChildSpawn spawn;
         spawn.null_on(0, O_RDONLY);
         spawn.keep(1);
         spawn.keep(2);
         spawn.give(lifeline_ends[0], 7);
         auto pid = spawn.spawn("/bin/sh", args.data(), environ);
         ASSERT_TRUE(pid) << pid.error();
         (void)tivra_base::reap_child(*pid);
       },
       "0 1 2 7\nother\n"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fs::path report = dir / ("report-" + std::to_string(i));
    rows[i].start({"/bin/sh", "-c", kListDescriptors, "sh", report.string(), "-"});
    EXPECT_EQ(listing_when_written(report), rows[i].expected) << rows[i].name;
  }
  for (int fd : lifeline_ends)
    if (fd >= 0) ::close(fd);
  held.clear();
}

}  // namespace
