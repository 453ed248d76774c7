#pragma once
// File helpers every unit uses: whole-file replacement through a temp file
// beside the target, one-line appends, capped reads, private folders.
// What this system writes is the user's own: files are 0600 and the folders
// it creates 0700 unless a caller asks otherwise; folders that already exist
// keep their modes.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tivra_base {

struct FileError {
  // Where a whole-file replacement failed, for callers whose messages name the step.
  enum class Step { Other, Create, Write, Rename };
  std::string text;
  Step step = Step::Other;
  int os_error = 0;  // errno of the failed call, when there was one
  const std::string& message() const { return text; }
};

// Writes `bytes` to a uniquely named temp file beside `target` (same
// folder, mode `mode`), fsyncs it, renames it over `target` and fsyncs the
// folder. Readers see the old file or the new one, never a mix. The parent
// folder must exist. On failure the temp file is removed. The temp file is
// named `temp_base` (default "." + the target's name + ".tmp") plus the
// process id and random digits.
std::expected<void, FileError> atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                                                 unsigned mode = 0600, std::string_view temp_base = {});

// Appends `line` plus '\n' with a single write(2) on an O_APPEND descriptor,
// so concurrent appenders never interleave within a line. Creates the file
// (mode `mode`) and, when `create_parents`, its missing parent folders
// (0700). An existing file of ours that is open to more than `mode` allows
// is narrowed to `mode`.
std::expected<void, FileError> append_line(const std::filesystem::path& path, std::string_view line,
                                           unsigned mode = 0600, bool create_parents = true);

// A regular file open for reading. Files others write (transcripts, logs,
// settings) are opened through it: the open never blocks, so a named pipe
// or a device found at the path is refused at once instead of holding the
// reader for ever, and the size is taken as the file stood when opened, so
// a reader that stops there ends even while the file grows.
class RegularFile {
 public:
  // Fails on a missing or unreadable path and on anything but a regular
  // file (a folder fails with EISDIR as its os_error).
  static std::expected<RegularFile, FileError> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The size when opened.
  std::uint64_t size() const { return static_cast<std::uint64_t>(status_.st_size > 0 ? status_.st_size : 0); }
  const struct stat& status() const { return status_; }
  // Hands the descriptor to the caller, who closes it.
  int release();

 private:
  RegularFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
  int fd_ = -1;
  struct stat status_ {};
};

// Reads at most `cap` bytes of a regular file (see RegularFile); a longer
// file is an error unless `truncate`.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path,
                                                std::size_t cap = 64 * 1024 * 1024, bool truncate = false);

// Reads the last `max_bytes` bytes of a regular file (all of it when
// shorter), as it stood when opened.
std::expected<std::string, FileError> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// Creates the folder and its missing parents (mode 0700 for new ones; the
// modes of existing folders are left alone). A failure carries its errno.
std::expected<void, FileError> create_dirs(const std::filesystem::path& dir);

// Creates the folder (and missing parents) and makes sure the folder itself
// is 0700, owned by this user, and not a symlink. An existing folder owned
// by another user is refused.
std::expected<void, FileError> ensure_private_dir(const std::filesystem::path& dir);

// A folder of this program's own in the system's temporary folder ($TMPDIR,
// else /tmp), made new and private (0700, so nobody else can have put
// anything in it), and removed with everything in it when the object goes,
// however its user ended.
class PrivateTempDir {
 public:
  // "<prefix>XXXXXX", the X's made unique.
  static std::expected<PrivateTempDir, FileError> create(std::string_view prefix);
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

// errno as text, e.g. "No such file or directory (os error 2)".
std::string errno_text(int err);

}  // namespace tivra_base
