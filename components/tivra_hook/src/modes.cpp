#include "tivra_hook/modes.hpp"

#include <sys/stat.h>

#include <map>

#include "tivra_base/env.hpp"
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

std::filesystem::path claude_dir_or_relative() {
  if (auto home = tivra_base::paths::home()) return *home / ".claude";
  return ".claude";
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

std::filesystem::path mode_path(const char* variable, const char* file_name) {
  if (tivra_base::env_get("TIVRA_GATE_TEST_PATHS") == std::optional<std::string>("1")) {
    if (auto value = tivra_base::env_get(variable)) return *value;
  }
  return claude_dir_or_relative() / file_name;
}

std::string get_mode(const std::filesystem::path& path, std::initializer_list<std::string_view> allowed,
                     const std::string& fallback) {
  const FileRead& file = read_once(path);
  if (!file.exists) return fallback;
  auto warn = [&](std::string_view why) {
    tivra_base::logf("[tivra-modes] WARNING: mode file present but {} ({}); using default \"{}\"", why,
                     path.string(), fallback);
    return fallback;
  };
  if (!file.text) return warn("unreadable");
  auto parsed = tivra_base::parse_json(*file.text);
  if (!parsed) return warn("not valid JSON");
  auto word = tivra_base::get_string(*parsed, "mode");
  if (!word) return warn("has no text \"mode\"");
  const std::string normal = tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(*word));
  for (auto ok : allowed)
    if (normal == ok) return normal;
  return warn("holds an unknown mode \"" + normal + "\"");
}

std::filesystem::path kill_switch_auto_trip_path() {
  return mode_path("TIVRA_KILL_SWITCH_AUTO_TRIP_PATH", "tivra_kill_switch_auto_trip");
}

std::string kill_switch_mode() {
  return get_mode(mode_path("TIVRA_KILL_SWITCH_MODE_PATH", "tivra_kill_switch_mode.json"),
                  {"on", "auto", "recommend", "off"}, "off");
}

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
  tivra_base::Json body = tivra_base::Json::object();
  body["mode"] = word;
  const std::string text = tivra_base::dump_compact(body);
  if (auto written = tivra_base::atomic_write_file(path, text, 0644); !written) return std::unexpected(written.error().text);
  cache()[path] = FileRead{true, text};
  return {};
}

}  // namespace tivra_ride1_hook::modes
