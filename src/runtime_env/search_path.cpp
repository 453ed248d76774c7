#include "runtime_env/search_path.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

#include "tivra_base/env.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"

namespace runtime_env {
namespace {

using namespace std::chrono_literals;

// `npm prefix -g` starts node, which can be slow on a cold disk. A run past
// its limit counts as a failed one.
constexpr auto kNpmDeadline = 10s;

// Splits a PATH-style list on ':' and drops empty entries. Read raw so
// folder bytes survive even when they are not valid UTF-8.
std::vector<Path> split_path_list(const char* value) {
  std::vector<Path> out;
  if (!value) return out;
  std::string_view text(value);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> raw_env_non_empty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool is_folder(const Path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

bool is_file_followed(const Path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::optional<tivra_base::ProcessResult> run_query(std::vector<std::string> argv, std::chrono::milliseconds deadline) {
  tivra_base::ProcessSpec proc;
  proc.argv = std::move(argv);
  proc.deadline = deadline;
  proc.stdout_cap = 256 * 1024;
  proc.stderr_cap = 16 * 1024;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  return std::move(*ran);
}

// The `bin` folders of the entries of `versions`, in descending byte order
// of their names (text order, not version order).
std::vector<Path> version_bin_dirs(const Path& versions) {
  std::vector<Path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(versions, ec);
  if (ec) return found;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    Path bin = it->path() / "bin";
    if (is_folder(bin)) found.push_back(std::move(bin));
  }
  std::sort(found.begin(), found.end());
  std::reverse(found.begin(), found.end());
  return found;
}

std::optional<Path> tool_root(const char* variable, const char* home_folder) {
  if (auto root = raw_env_non_empty(variable)) return Path(*root);
  if (auto home = raw_env_non_empty("HOME")) return Path(*home) / home_folder;
  return std::nullopt;
}

// Both caches are filled once; callers that arrive during the fill wait on
// the mutex and share the result.
struct Caches {
  std::mutex npm_mutex;
  std::mutex spawn_mutex;  // held during the fill, which itself takes npm_mutex
  bool npm_filled = false;
  std::optional<Path> npm;
  std::optional<std::vector<Path>> spawn_dirs;
};

Caches& caches() {
  static Caches c;
  return c;
}

// SPAWN_DIRS_CACHE while TIVRA_EXTRA_BIN_DIRS is absent; a fresh list
// whenever it is present (even empty).
std::vector<Path> spawn_dirs() {
  if (std::getenv("TIVRA_EXTRA_BIN_DIRS")) return compute_spawn_bin_dirs();
  auto& c = caches();
  std::lock_guard lock(c.spawn_mutex);
  if (!c.spawn_dirs) c.spawn_dirs = compute_spawn_bin_dirs();
  return *c.spawn_dirs;
}

std::string lossy(const Path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

}  // namespace

std::string path_key(const Path& p) {
  const std::string& raw = p.native();
  std::string key;
  bool absolute = !raw.empty() && raw.front() == '/';
  if (absolute) key = "/";
  std::size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    auto end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    std::string_view part(raw.data() + start, end - start);
    bool keep = !part.empty() && (part != "." || (first && !absolute));
    if (keep) {
      if (!key.empty() && key.back() != '/') key.push_back('/');
      key.append(part);
    }
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return key;
}

void add_dir(const Path& dir, std::vector<Path>& list, std::unordered_set<std::string>& seen) {
  if (dir.empty()) return;
  if (!seen.insert(path_key(dir)).second) return;
  list.push_back(dir);
}

void push_if_file(const Path& file, std::vector<Path>& list, std::unordered_set<std::string>& seen) {
  if (file.empty() || !is_file_followed(file)) return;
  if (!seen.insert(path_key(file)).second) return;
  list.push_back(file);
}

std::optional<Path> local_bin() {
  auto home = raw_env_non_empty("HOME");
  if (!home) return std::nullopt;
  return Path(*home) / ".local/bin";
}

std::optional<Path> npm_global_bin_uncached() {
  auto ran = run_query({"npm", "prefix", "-g"}, kNpmDeadline);
  if (!ran) return std::nullopt;
  std::string prefix(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->out)));
  if (prefix.empty()) return std::nullopt;
  return Path(prefix) / "bin";
}

std::optional<Path> npm_global_bin() {
  auto& c = caches();
  std::lock_guard lock(c.npm_mutex);
  if (!c.npm_filled) {
    c.npm = npm_global_bin_uncached();
    c.npm_filled = true;
  }
  return c.npm;
}

std::vector<Path> nvm_node_bin_dirs() {
  auto root = tool_root("NVM_DIR", ".nvm");
  if (!root) return {};
  return version_bin_dirs(*root / "versions" / "node");
}

std::vector<Path> pyenv_bin_dirs() {
  auto root = tool_root("PYENV_ROOT", ".pyenv");
  if (!root) return {};
  std::vector<Path> out;
  if (is_folder(*root / "shims")) out.push_back(*root / "shims");
  for (auto& d : version_bin_dirs(*root / "versions")) out.push_back(std::move(d));
  return out;
}

std::optional<Path> conda_bin_dir() {
  auto prefix = raw_env_non_empty("CONDA_PREFIX");
  if (!prefix) return std::nullopt;
  Path bin = Path(*prefix) / "bin";
  if (!is_folder(bin)) return std::nullopt;
  return bin;
}

std::vector<Path> compute_spawn_bin_dirs() {
  std::vector<Path> list;
  std::unordered_set<std::string> seen;
  for (const auto& d : split_path_list(std::getenv("TIVRA_EXTRA_BIN_DIRS"))) add_dir(d, list, seen);
  if (auto d = local_bin()) add_dir(*d, list, seen);
  for (const char* d : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin"})
    add_dir(d, list, seen);
  if (auto d = npm_global_bin()) add_dir(*d, list, seen);
  for (const auto& d : nvm_node_bin_dirs()) add_dir(d, list, seen);
  for (const auto& d : pyenv_bin_dirs()) add_dir(d, list, seen);
  if (auto d = conda_bin_dir()) add_dir(*d, list, seen);
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) add_dir(d, list, seen);
  return list;
}

std::string subprocess_path_value() {
  std::string out;
  for (const auto& d : spawn_dirs()) {
    if (!out.empty()) out.push_back(':');
    out += lossy(d);
  }
  if (auto inherited = raw_env_non_empty("PATH")) {
    if (!out.empty()) out.push_back(':');
    out += tivra_base::utf8::lossy_decode(*inherited);
  }
  return out;
}

std::string shell_quote_if_needed(const std::string& word) {
  auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("/._+,@%=:-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Folders are pasted into a line a shell reads, so a folder named with a
// space, a quote or `$(…)` must not split the line or run anything:
// such folders are single-quoted; ":$PATH" stays bare for the shell.
std::string shell_path_export() {
  std::string out = "export PATH=";
  for (const auto& d : spawn_dirs()) {
    out += shell_quote_if_needed(lossy(d));
    out.push_back(':');
  }
  out += "$PATH";
  return out;
}

std::vector<Path> candidate_paths(const std::string& name, const std::vector<Path>& folders) {
  std::vector<Path> list;
  std::unordered_set<std::string> seen;
  // Only folders a program is installed into are looked in. A relative
  // PATH entry names a folder under whatever folder the desktop runs in,
  // and a file index lists any file of that name (a cloned repository's
  // script included): neither is ever run as the program.
  auto take = [&](const Path& dir) {
    if (dir.is_absolute()) push_if_file(dir / name, list, seen);
  };
  for (const auto& d : split_path_list(std::getenv("TIVRA_EXTRA_BIN_DIRS"))) take(d);
  for (const auto& d : folders) take(d);
  for (const auto& d : split_path_list(std::getenv("PATH"))) take(d);
  return list;
}

namespace testing {
void reset_caches() {
  auto& c = caches();
  std::scoped_lock lock(c.spawn_mutex, c.npm_mutex);
  c.npm_filled = false;
  c.npm.reset();
  c.spawn_dirs.reset();
}
}  // namespace testing

}  // namespace runtime_env
