#pragma once
// The reports' shared toolbox: a local tool run with a deadline and capped
// output, the version and GitHub sign-in probes built on it, one integer
// from `sysctl`, a read-only SQLite opener and the owner's code folder.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tivra_ask_store/sqlite.hpp"

namespace rpc_engine::metrics {

inline constexpr std::size_t kProbeOutputCap = 8192;
// Tools whose own deadline is not fixed elsewhere get this one; a tool
// that overruns it reads as "not available".
inline constexpr std::chrono::seconds kDefaultToolDeadline{5};

struct CappedOutput {
  std::string stdout_text;  // at most 8,192 bytes of the stream, decoded lossily
  bool success = false;     // exited normally with status 0
  std::string stderr_text;
};

// Nothing when the tool cannot be started or overruns the deadline (its
// partial output is dropped).
std::optional<CappedOutput> spawn_capped(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds deadline);

// `program --version` within 2 s: the trimmed output of a successful run.
std::optional<std::string> run_probe(const std::string& program);

struct ProbeFull {
  bool success = false;
  std::string text;  // standard output, then standard error, trimmed
};
// `gh auth status` within 4 s.
std::optional<ProbeFull> run_probe_full();

// `/usr/sbin/sysctl -n <name>` read as a signed 64-bit integer.
std::optional<std::int64_t> sysctl_int(const std::string& name);

// Read-only open with a 2 s busy wait; anything but a regular file at the
// path (a named pipe, a device, a folder) is refused without waiting.
std::expected<tivra_ask_store::sqlite::Connection, tivra_ask_store::sqlite::SqliteError> open_sqlite_ro(
    const std::filesystem::path& path);

// TIVRA_CODE_DIR when set and not empty, else $HOME/code, else nothing.
std::optional<std::filesystem::path> code_dir();

// Path as display text (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

// The first `max_bytes` bytes of the text, never cutting a character.
std::string cut_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace rpc_engine::metrics
