#include "tivra_hook/modes.hpp"

#include <sys/stat.h>

#include <map>

#include "tivra_base/env.hpp"
#include "tivra_modes/modes.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_ride1_hook::modes {

namespace {

// One hook process handles one event; remembering each file's content
// keeps every mode file to a single read however many rules consult it.
std::map<std::filesystem::path, FileRead>& cache() {
  static std::map<std::filesystem::path, FileRead> files;
  return files;
}

}  // namespace

const FileRead& read_once(const std::filesystem::path& path) {
  auto& files = cache();
  if (auto it = files.find(path); it != files.end()) return it->second;
  FileRead read;
  struct stat st{};
  read.exists = ::stat(path.c_str(), &st) == 0;
  if (read.exists) {
    if (auto text = tivra_base::read_file(path, 1024 * 1024)) read.text = std::move(*text);
  }
  return files.emplace(path, std::move(read)).first->second;
}

std::filesystem::path kill_switch_auto_trip_path() { return rpc_engine::modes::kill_switch_auto_trip_path(); }

std::string kill_switch_mode() { return rpc_engine::modes::KILL_SWITCH_MODE.read(); }

std::optional<std::filesystem::path> approval_mode_path() {
  auto home = tivra_base::paths::home();
  if (!home) return std::nullopt;
  return *home / ".claude" / "tivra_approval_mode.json";
}

std::optional<std::string> approval_mode_word() {
  auto path = approval_mode_path();
  if (!path) return std::nullopt;
  const FileRead& file = read_once(*path);
  if (!file.text) return std::nullopt;
  auto parsed = tivra_base::parse_json(*file.text);
  if (!parsed) return std::nullopt;
  return tivra_base::get_string(*parsed, "mode");
}

bool is_standard_mode() { return approval_mode_word() == std::optional<std::string>("standard"); }

bool approval_mode_is_full_auto() { return approval_mode_word() == std::optional<std::string>("full_auto"); }

std::expected<void, std::string> write_mode_file(const std::filesystem::path& path, const std::string& word) {
  auto written = rpc_engine::modes::set_mode(path, rpc_engine::modes::kApprovalWords, word);
  if (!written) return std::unexpected(written.error());
  tivra_base::Json body = tivra_base::Json::object();
  body["mode"] = *written;
  cache()[path] = FileRead{true, tivra_base::dump_compact(body)};
  return {};
}

}  // namespace tivra_ride1_hook::modes
