#include "tivra_base/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tivra_base/encoding.hpp"

namespace tivra_base {
namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::expected<void, FileError> atomic_write_file(const fs::path& target, std::string_view bytes, unsigned mode,
                                                 std::string_view temp_base) {
  using Step = FileError::Step;
  fs::path dir = target.parent_path();
  // Put together piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict)
  // on a short literal copied into a string.
  std::string base(temp_base);
  if (base.empty()) {
    base.push_back('.');
    base.append(target.filename().string());
    base.append(".tmp");
  }
  // pid + random suffix: two writers (threads or processes) never share a temp name.
  fs::path tmp = dir / (base + "-" + std::to_string(::getpid()) + "-" + hex_lower(random_bytes(6)));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    int saved = errno;
    return std::unexpected(FileError{"create " + tmp.string() + ": " + errno_text(saved), Step::Create, saved});
  }
  ::fchmod(fd, mode);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(FileError{"write " + tmp.string() + ": " + errno_text(saved), Step::Write, saved});
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    saved = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(
        FileError{"rename to " + target.string() + ": " + errno_text(saved), Step::Rename, saved});
  }
  fsync_dir(dir);
  return {};
}

std::expected<void, FileError> append_line(const fs::path& path, std::string_view line, unsigned mode,
                                           bool create_parents) {
  if (create_parents && path.has_parent_path()) (void)create_dirs(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(FileError{"open " + path.string() + ": " + errno_text(errno)});
  // A file an earlier version left readable by others is narrowed.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777 & ~mode) != 0)
    ::fchmod(fd, st.st_mode & 0777 & mode);
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  bool ok = write_all(fd, whole);
  int saved = errno;
  ::close(fd);
  if (!ok) return std::unexpected(FileError{"append " + path.string() + ": " + errno_text(saved)});
  return {};
}

std::expected<RegularFile, FileError> RegularFile::open(const fs::path& path) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer, and a device could wait for anything.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int saved = errno;
    return std::unexpected(FileError{"open " + path.string() + ": " + errno_text(saved), FileError::Step::Other, saved});
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    return std::unexpected(FileError{"read " + path.string() + ": " + errno_text(saved), FileError::Step::Other, saved});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode))
      return std::unexpected(FileError{"read " + path.string() + ": " + errno_text(EISDIR), FileError::Step::Other, EISDIR});
    return std::unexpected(FileError{"read " + path.string() + ": not a regular file"});
  }
  // Reads of a regular file never wait anyway; the flag goes so nothing
  // downstream sees a descriptor it did not expect.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile(fd, st);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

std::expected<std::string, FileError> read_file(const fs::path& path, std::size_t cap, bool truncate) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      return std::unexpected(FileError{"read " + path.string() + ": " + errno_text(saved), FileError::Step::Other, saved});
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      if (truncate) {
        out.append(buf, cap - out.size());
        break;
      }
      return std::unexpected(FileError{"read " + path.string() + ": file larger than " + std::to_string(cap) +
                                       " bytes"});
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, FileError> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::uint64_t size = file->size();
  std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(size, max_bytes)), '\0');
  off_t at = static_cast<off_t>(size - out.size());
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(file->fd(), out.data() + got, out.size() - got, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      return std::unexpected(FileError{"read " + path.string() + ": " + errno_text(saved), FileError::Step::Other, saved});
    }
    if (n == 0) break;  // cut short since it was measured
    got += static_cast<std::size_t>(n);
    at += n;
  }
  out.resize(got);
  return out;
}

std::expected<void, FileError> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(FileError{"create " + dir.string() + ": " + errno_text(ENOTDIR), FileError::Step::Create, ENOTDIR});
  }
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = create_dirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return std::unexpected(FileError{"create " + dir.string() + ": " + errno_text(err), FileError::Step::Create, err});
  }
  return {};
}

std::expected<void, FileError> ensure_private_dir(const fs::path& dir) {
  if (dir.has_parent_path()) {
    if (auto made = create_dirs(dir.parent_path()); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(FileError{"create " + dir.string() + ": " + errno_text(errno)});
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(FileError{"stat " + dir.string() + ": " + errno_text(errno)});
  if (!S_ISDIR(st.st_mode)) return std::unexpected(FileError{dir.string() + " is not a folder"});
  if (st.st_uid != ::geteuid()) return std::unexpected(FileError{dir.string() + " is owned by another user"});
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(FileError{"chmod " + dir.string() + ": " + errno_text(errno)});
  return {};
}

std::expected<PrivateTempDir, FileError> PrivateTempDir::create(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec || base.empty()) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    const int err = errno;
    return std::unexpected(FileError{"create a temporary folder in " + base.string() + ": " + errno_text(err),
                                     FileError::Step::Create, err});
  }
  return PrivateTempDir(fs::path(pattern));
}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateTempDir::~PrivateTempDir() { remove(); }

void PrivateTempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace tivra_base
