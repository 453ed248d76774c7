#include "preflight/folder_probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "tivra_base/files.hpp"

namespace preflight {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProbePrefix = ".tivra-preflight-";

// The process id a probe file's name carries; none for any other name.
std::optional<pid_t> probe_owner(std::string_view name) {
  if (!name.starts_with(kProbePrefix)) return std::nullopt;
  name.remove_prefix(kProbePrefix.size());
  if (name.empty() || name.front() < '1' || name.front() > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

// Alive, or not ours to judge (another user's): either way, not gone.
bool probe_owner_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The probe file of one check: written when made, removed when the check
// ends, whichever way it ends.
class ProbeFile {
 public:
  explicit ProbeFile(fs::path path) : path_(std::move(path)) {}
  ~ProbeFile() {
    if (written_) ::unlink(path_.c_str());
  }
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  // errno of the failed call, or 0. No fsync: nothing needs the two bytes
  // to outlive the check, and the file is gone sooner without one.
  int write_probe() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    written_ = true;
    const bool wrote = ::write(fd, "ok", 2) == 2;
    int saved = errno;
    // A full quota or a network disk may tell of a failed write only here.
    const bool closed = ::close(fd) == 0;
    if (wrote && !closed) saved = errno;
    return wrote && closed ? 0 : (saved != 0 ? saved : EIO);
  }

 private:
  fs::path path_;
  bool written_ = false;
};

// Removes the probe files in `folder` (not below it) left by processes that
// have ended: regular files named ".tivra-preflight-" and a process id
// alone. The probe of a process still running (this one's, or one that now
// has the same number) is left alone.
void remove_stale_probe_files(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = probe_owner(it->path().filename().native());
    if (!owner || *owner == ::getpid() || probe_owner_running(*owner)) continue;
    std::error_code kind_ec;
    if (it->symlink_status(kind_ec).type() != fs::file_type::regular) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::optional<std::string> probe_folder(const fs::path& folder) {
  // Folders we make are private from the start (the keychain stand-in's
  // above all); ones that exist keep their modes.
  // The folder asked for is named, whichever of its parents failed.
  if (auto made = tivra_base::create_dirs(folder); !made)
    return "can't create " + folder.string() + ": " +
           (made.error().os_error != 0 ? tivra_base::errno_text(made.error().os_error) : made.error().message());
  remove_stale_probe_files(folder);
  ProbeFile probe(folder / (std::string(kProbePrefix) + std::to_string(::getpid())));
  if (const int failed = probe.write_probe(); failed != 0)
    return "can't write in " + folder.string() + ": " + tivra_base::errno_text(failed);
  return std::nullopt;
}

}  // namespace preflight
