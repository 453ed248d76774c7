#include "rpc_engine/persist/disk_log.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "supervision/uninstalled.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_cap.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_vocab/time.hpp"

namespace rpc_engine::persist {
namespace {

std::optional<std::filesystem::path> persist_log_path() {
  if (auto p = tivra_base::env_non_empty("TIVRA_PERSIST_LOG")) return std::filesystem::path(*p);
  if (auto home = tivra_base::env_non_empty("HOME")) return std::filesystem::path(*home) / ".claude/tivra-persist.log";
  return std::nullopt;
}

// The file copy's own folding of repeats (its lines carry a time, so they
// are folded by level and message) and its cap.
struct PersistFileLog {
  std::mutex mutex;
  tivra_base::RepeatFolder folder;
};

PersistFileLog& persist_file_log() {
  static auto* log = new PersistFileLog;  // lines may come while the process ends
  return *log;
}

}  // namespace

void disk_log(std::string_view level, std::string_view message) {
  const std::string when = tivra_vocab::now_iso();
  tivra_base::log_line("[tivra-persist] " + std::string(message));
  // Uninstall took the file away; the tasks that stand down after it
  // would otherwise write it anew.
  if (supervision::uninstalled()) return;
  auto path = persist_log_path();
  if (!path) return;
  auto& file = persist_file_log();
  std::lock_guard lock(file.mutex);
  (void)tivra_base::rotate_log_if_full(*path, tivra_base::kLogCapBytes);
  // Messages carry relay and tmux texts: escaped as on standard error, so
  // each call stays one line of the file.
  for (const std::string& line :
       file.folder.take(std::string(level) + " " + std::string(message), tivra_base::RepeatFolder::Clock::now()))
    (void)tivra_base::append_line(*path, tivra_base::escape_log_text(tivra_base::scrub_secrets(when + " " + line)), 0600, true);
}

}  // namespace rpc_engine::persist
