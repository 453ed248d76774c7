#include "platform/keep_awake.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/computer_word.hpp"

namespace platform {
namespace {

constexpr std::string_view HOLDER_WHO = "Tivra";
constexpr std::string_view HOLDER_PROGRAM = "systemd-inhibit";
constexpr std::string_view HOLDER_OWNER = "tivra-desktop";

std::optional<long> holder_number(std::string_view word) {
  long n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size() || n <= 0) return std::nullopt;
  return n;
}

// A live process's name and parent from /proc/<pid>/stat; none for a
// process that is gone or a zombie.
struct HolderProc {
  std::string comm;
  long ppid = 0;
};
std::optional<HolderProc> holder_proc(long pid) {
  auto stat = tivra_base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  const auto open = stat->find('(');
  const auto close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat->size())
    return std::nullopt;
  const char state = (*stat)[close + 2];
  if (state == 'Z' || state == 'X') return std::nullopt;
  auto rest = tivra_base::utf8::split_whitespace(std::string_view(*stat).substr(close + 2));
  if (rest.size() < 2) return std::nullopt;
  auto ppid = holder_number(rest[1]);
  return HolderProc{stat->substr(open + 1, close - open - 1), ppid.value_or(0)};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> keep_awake_command() {
  // systemd-inhibit needs logind on the system bus; without it the holder
  // would die at once, so ask once whether inhibitors work at all.
  static std::once_flag once;
  static std::expected<std::vector<std::string>, std::string> command =
      std::unexpected(std::string("keep-awake is not available on this system"));
  std::call_once(once, [] {
    auto inhibit = tivra_base::find_program("systemd-inhibit");
    auto cat = tivra_base::find_program("cat");
    if (!inhibit || !cat) {
      command = std::unexpected(std::string("keep-awake is not available on this system (systemd-inhibit not found)"));
      return;
    }
    tivra_base::ProcessSpec probe;
    probe.argv = {inhibit->string(), "--list", "--no-pager"};
    probe.deadline = std::chrono::seconds(3);
    auto r = tivra_base::run_process(probe);
    if (!r || !r->success()) {
      command = std::unexpected(
          std::string("keep-awake is not available on this system (systemd-inhibit cannot reach logind)"));
      return;
    }
    // The inhibitor lasts as long as its child: `cat` reads the lifeline
    // and ends when this program ends (systemd-inhibit passes its standard
    // input on), so no holder outlives the program, even after a crash.
    command = std::vector<std::string>{inhibit->string(), "--what=idle:sleep", "--who=Tivra",
                                       "--why=Keep my " TIVRA_COMPUTER " awake for Tivra", "--mode=block", cat->string()};
  });
  return command;
}

std::vector<long> end_orphaned_keep_awake_holders() {
  std::vector<long> ended;
  auto inhibit = tivra_base::find_program("systemd-inhibit");
  if (!inhibit) return ended;
  tivra_base::ProcessSpec list;
  list.argv = {inhibit->string(), "--list", "--no-pager"};  // the header and footer match no holder
  list.deadline = std::chrono::seconds(3);
  list.stdout_cap = 256 * 1024;
  auto r = tivra_base::run_process(list);
  if (!r || !r->success()) return ended;
  const std::string uid = std::to_string(::geteuid());
  std::string_view text = r->out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // WHO UID USER PID COMM WHAT WHY MODE
    auto words = tivra_base::utf8::split_whitespace(line);
    if (words.size() < 5 || words[0] != HOLDER_WHO || words[1] != uid) continue;
    auto pid = holder_number(words[3]);
    if (!pid || *pid == ::getpid()) continue;
    auto proc = holder_proc(*pid);
    if (!proc || proc->comm != HOLDER_PROGRAM) continue;
    // A holder whose parent is a running desktop is that desktop's (the
    // same user may run one per home folder): only orphans are ended.
    if (proc->ppid == ::getpid()) continue;
    if (auto parent = holder_proc(proc->ppid); parent && parent->comm == HOLDER_OWNER) continue;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(*pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (::kill(static_cast<pid_t>(*pid), SIGTERM) == 0) ended.push_back(*pid);
  }
  return ended;
}

}  // namespace platform
