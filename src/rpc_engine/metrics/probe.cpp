#include "rpc_engine/metrics/probe.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_text.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::metrics {

std::optional<CappedOutput> spawn_capped(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds deadline) {
  tivra_base::ProcessSpec proc;
  proc.argv.reserve(args.size() + 1);
  proc.argv.push_back(program);
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.deadline = deadline;
  proc.stdout_cap = kProbeOutputCap;
  proc.stderr_cap = kProbeOutputCap;
  auto ran = tivra_base::run_process(proc);
  if (!ran || ran->timed_out) return std::nullopt;
  return CappedOutput{tivra_base::utf8::lossy_decode(ran->out), ran->success(),
                      tivra_base::utf8::lossy_decode(ran->err)};
}

std::optional<std::string> run_probe(const std::string& program) {
  auto out = spawn_capped(program, {"--version"}, std::chrono::seconds(2));
  if (!out || !out->success) return std::nullopt;
  return std::string(tivra_base::utf8::trim(out->stdout_text));
}

std::optional<ProbeFull> run_probe_full() {
  auto out = spawn_capped("gh", {"auth", "status"}, std::chrono::seconds(4));
  if (!out) return std::nullopt;
  std::string text = out->stdout_text;
  if (!tivra_base::utf8::trim(out->stderr_text).empty()) {
    if (!text.empty()) text += '\n';
    text += out->stderr_text;
  }
  return ProbeFull{out->success, std::string(tivra_base::utf8::trim(text))};
}

std::optional<std::int64_t> sysctl_int(const std::string& name) {
  auto out = spawn_capped("/usr/sbin/sysctl", {"-n", name}, kDefaultToolDeadline);
  if (!out || !out->success) return std::nullopt;
  return platform::host_text::parse_sysctl_int(out->stdout_text);
}

std::expected<tivra_ask_store::sqlite::Connection, tivra_ask_store::sqlite::SqliteError> open_sqlite_ro(
    const std::filesystem::path& path) {
  // A named pipe (or a device) at the path would hold the database
  // library's open until a writer came: only a regular file is opened. The
  // look opens without waiting and asks the opened file itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(tivra_ask_store::sqlite::SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN,
                                                                          "unable to open database file"});
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular)
    return std::unexpected(tivra_ask_store::sqlite::SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "not a regular file"});
  auto conn = tivra_ask_store::sqlite::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!conn) return std::unexpected(conn.error());
  conn->set_busy_timeout_ms(2000);
  return std::move(*conn);
}

std::optional<std::filesystem::path> code_dir() {
  if (auto v = tivra_base::env_non_empty("TIVRA_CODE_DIR")) return std::filesystem::path(*v);
  if (auto h = tivra_base::env_non_empty("HOME")) return std::filesystem::path(*h) / "code";
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return tivra_base::utf8::lossy_decode(path.native()); }

std::string cut_bytes(std::string_view text, std::size_t max_bytes) {
  return std::string(tivra_base::utf8::take_bytes(text, max_bytes));
}

}  // namespace rpc_engine::metrics
