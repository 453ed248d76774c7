#include "tivra_modes/modes.hpp"


#include <cerrno>
#include <cstdlib>

#include "tivra_base/encoding.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::modes {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxModeFileBytes = 1024 * 1024;

// A word shown in double quotes, with quotes and backslashes escaped.
std::string in_quotes(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ", ";
    out += words[i];
  }
  return out;
}

std::string normalise(std::string_view word) {
  return tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(word));
}

bool is_allowed(std::span<const std::string_view> allowed, std::string_view word) {
  for (auto w : allowed)
    if (w == word) return true;
  return false;
}

struct ReadFailure {
  bool missing = false;
  std::string text;
};

std::expected<std::string, ReadFailure> read_text(const fs::path& path) {
  auto bytes = tivra_base::read_file(path, kMaxModeFileBytes);
  if (!bytes) {
    const int err = bytes.error().os_error;
    return std::unexpected(
        ReadFailure{err == ENOENT, err != 0 ? tivra_base::errno_text(err) : bytes.error().message()});
  }
  if (!tivra_base::utf8::is_valid(*bytes))
    return std::unexpected(ReadFailure{false, "stream did not contain valid UTF-8"});
  return std::move(*bytes);
}

// The temporary name's base: the target's name with its extension replaced
// by "json.tmp" (the writer adds the process id and random digits, so that
// two writers never share one half-written file).
std::string temp_base_for(const fs::path& target) {
  fs::path name = target.filename();
  return name.has_extension() ? name.stem().string() + ".json.tmp" : name.string() + ".json.tmp";
}

}  // namespace

fs::path mode_path(const char* path_variable, std::string_view file_name) {
  if (tivra_base::test_paths_enabled()) {
    if (const char* value = std::getenv(path_variable)) return fs::path(value);
  }
  auto home = tivra_base::env_get("HOME");
  fs::path dir = home && !home->empty() ? fs::path(*home) / ".claude" : fs::path(".claude");
  return dir / std::string(file_name);
}

fs::path kill_switch_auto_trip_path() {
  return mode_path("TIVRA_KILL_SWITCH_AUTO_TRIP_PATH", "tivra_kill_switch_auto_trip");
}

std::string get_mode(const fs::path& path, std::span<const std::string_view> allowed, std::string_view default_word) {
  auto text = read_text(path);
  if (!text) {
    if (!text.error().missing)
      tivra_base::logf("[tivra-modes] WARNING: mode file present but UNREADABLE ({}): {} — using fail-safe default {}",
                       path.string(), text.error().text, in_quotes(default_word));
    return std::string(default_word);
  }
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed) {
    tivra_base::logf("[tivra-modes] WARNING: mode file present but UNPARSEABLE ({}): {} — using fail-safe default {}",
                     path.string(), parsed.error().message(), in_quotes(default_word));
    return std::string(default_word);
  }
  std::string word = normalise(tivra_base::get_string(*parsed, "mode").value_or(""));
  if (is_allowed(allowed, word)) return word;
  tivra_base::logf(
      "[tivra-modes] WARNING: mode file present but value {} is not one of [{}] ({}) — using fail-safe default {}",
      in_quotes(word), joined(allowed), path.string(), in_quotes(default_word));
  return std::string(default_word);
}

std::expected<std::string, std::string> set_mode(const fs::path& path, std::span<const std::string_view> allowed,
                                                 std::string_view requested) {
  std::string word = normalise(requested);
  if (!is_allowed(allowed, word))
    return std::unexpected("invalid mode: " + in_quotes(requested) + " (expected one of " + joined(allowed) + ")");

  if (path.has_parent_path()) {
    if (auto made = tivra_base::create_dirs(path.parent_path()); !made)
      return std::unexpected("write failed (mkdir): " + made.error().text);
  }
  tivra_base::Json body = tivra_base::Json::object();
  body["mode"] = word;
  std::string bytes = tivra_base::dump_compact(body);

  auto written = tivra_base::atomic_write_file(path, bytes, 0600, temp_base_for(path));
  if (!written) {
    const auto& e = written.error();
    const std::string reason = e.os_error ? tivra_base::errno_text(e.os_error) : e.message();
    if (e.step == tivra_base::FileError::Step::Rename) return std::unexpected("write failed (rename): " + reason);
    return std::unexpected("write failed: " + reason);
  }
  return word;
}

fs::path ModeFile::path() const { return mode_path(path_variable, file_name); }

std::string ModeFile::read() const { return get_mode(path(), allowed, default_word); }

std::expected<std::string, std::string> ModeFile::write(std::string_view requested) const {
  return set_mode(path(), allowed, requested);
}

}  // namespace rpc_engine::modes
