#include "memory_install/memory_install.hpp"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "memory_install/app_support.hpp"
#include "preflight/network.hpp"
#include "python_runtime/python_runtime.hpp"
#include "runtime_env/search_path.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/launcher.hpp"

namespace memory_install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits one stream into lines, each sent with its prefix.
struct Lines {
  const Progress& progress;
  std::string prefix;
  std::string pending;
  void take(std::string_view bytes) {
    pending.append(bytes);
    std::size_t start = 0;
    for (auto nl = pending.find('\n', start); nl != std::string::npos; nl = pending.find('\n', start)) {
      send(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  void finish() {
    if (!pending.empty()) send(pending);
    pending.clear();
  }
  void send(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (progress) progress(prefix + tivra_base::utf8::lossy_decode(line));
  }
};

struct DevResourceDir {
  std::mutex mutex;
  bool overridden = false;
  std::optional<fs::path> dir;
};

DevResourceDir& dev_resource_override() {
  static DevResourceDir d;
  return d;
}

std::optional<fs::path> dev_resource_dir() {
  auto& d = dev_resource_override();
  std::lock_guard lock(d.mutex);
  if (d.overridden) return d.dir;
#ifdef TIVRA_DEV_RESOURCE_DIR
  return fs::path(TIVRA_DEV_RESOURCE_DIR);
#else
  return std::nullopt;
#endif
}

// `<venv python> -m pip --version` answers.
bool pip_runs(const fs::path& venv_python) {
  tivra_base::ProcessSpec proc;
  proc.argv = {venv_python.string(), "-m", "pip", "--version"};
  proc.deadline = 60s;
  proc.env_remove = tivra_llm_spawn::strip_env_names();
  proc.stdout_cap = 4096;
  proc.stderr_cap = 4096;
  auto ran = tivra_base::run_process(proc);
  return ran && ran->success();
}

// From the progress lines of a failed `python -m venv`: the install
// command Python suggests (Debian: "apt install python3.11-venv"), else
// its line about ensurepip.
std::optional<std::string> python_hint(const std::vector<std::string>& lines) {
  std::optional<std::string> ensurepip;
  for (const auto& line : lines) {
    std::string_view text = line;
    for (std::string_view prefix : {"out: ", "err: "})
      if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    text = tivra_base::utf8::trim(text);
    for (std::string_view command : {"apt install ", "apt-get install ", "sudo apt install ", "sudo apt-get install "})
      if (text.starts_with(command)) return std::string(text);
    if (!ensurepip && text.find("ensurepip") != std::string_view::npos) ensurepip = std::string(text);
  }
  return ensurepip;
}

std::expected<fs::path, std::string> under_support(const char* name) {
  auto support = app_support_dir();
  if (!support) return std::unexpected(support.error());
  return *support / name;
}

}  // namespace

std::expected<fs::path, std::string> src_dir() { return under_support("memory-src"); }
std::expected<fs::path, std::string> venv_dir() { return under_support("memory-venv"); }
std::expected<fs::path, std::string> stable_launcher_path() { return under_support("tivra-memory-mcp.sh"); }

std::expected<fs::path, std::string> resolve_memory_resource(const std::optional<fs::path>& resource_dir,
                                                             const std::string& name) {
  std::vector<fs::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "memory" / name);
  if (auto dev = dev_resource_dir()) candidates.push_back(*dev / "memory" / name);
  std::error_code ec;
  for (const auto& c : candidates)
    if (fs::is_regular_file(c, ec)) return c;
  std::string all;
  for (const auto& c : candidates) all += (all.empty() ? "" : ", ") + c.string();
  return std::unexpected("bundled memory resource not found: no " + name + " in any of: " + all);
}

std::expected<void, std::string> run_logged(std::vector<std::string> argv, std::chrono::seconds timeout,
                                            const Progress& progress, const std::string& label) {
  if (progress) progress("tivra: " + label + "\u2026");
  tivra_base::ProcessSpec proc;
  proc.argv = std::move(argv);
  proc.deadline = timeout;
  proc.env_remove = tivra_llm_spawn::strip_env_names();
  proc.env_set = {{"PATH", runtime_env::subprocess_path_value()}};
  proc.stdout_cap = 64 * 1024;
  proc.stderr_cap = 64 * 1024;
  Lines out{progress, "out: ", {}};
  Lines err{progress, "err: ", {}};
  proc.on_output = [&](bool from_stderr, std::string_view bytes) { (from_stderr ? err : out).take(bytes); };
  auto ran = tivra_base::run_process(proc);
  out.finish();
  err.finish();
  if (!ran) return std::unexpected("i/o error: " + ran.error().message());
  if (ran->timed_out)
    return std::unexpected("i/o error: " + label + " timed out after " + std::to_string(timeout.count()) + "s");
  if (!ran->success()) return std::unexpected("i/o error: " + label + " exited " + ran->status_text());
  return {};
}

namespace {

// The install's steps; `fetching_failed` tells that pip's download and
// install of the locked packages was the step that failed.
std::expected<MemoryInstall, std::string> install_memory_steps(const std::optional<fs::path>& resource_dir,
                                                               const Progress& progress, bool& fetching_failed) {
  auto send = [&](const std::string& line) {
    if (progress) progress(line);
  };
  auto archive = resolve_memory_resource(resource_dir, "memory-src.tar.gz");
  if (!archive) return std::unexpected(archive.error());
  auto lock = resolve_memory_resource(resource_dir, "requirements-memory.lock.txt");
  if (!lock) return std::unexpected(lock.error());
  auto launcher_src = resolve_memory_resource(resource_dir, "tivra-memory-mcp.sh");
  if (!launcher_src) return std::unexpected(launcher_src.error());
  send("tivra: memory package at " + archive->string());
  send("tivra: hash-locked memory deps at " + lock->string());

  auto python = python_runtime::ensure();
  if (!python) return std::unexpected("no usable Python 3.11+ found: " + python.error().text);
  send("tivra: using python at " + python->string());

  auto src = src_dir();
  auto venv = venv_dir();
  auto launcher = stable_launcher_path();
  if (!src || !venv || !launcher) return std::unexpected(std::string("could not resolve HOME"));
  std::error_code ec;
  fs::remove_all(*src, ec);
  // Our folders are private from the moment they exist, whatever the umask.
  if (auto made = tivra_base::ensure_private_dir(*src); !made)
    return std::unexpected("i/o error: create extract dir: " + made.error().message());
  if (auto r = run_logged({"tar", "-xzf", archive->string(), "-C", src->string()}, 60s, progress,
                          "unpacking the memory package");
      !r)
    return std::unexpected(r.error());
  if (!fs::is_regular_file(*src / "memory" / "server.py", ec))
    return std::unexpected("bundled memory resource not found: tarball extracted but no memory/server.py under " +
                           src->string());

  if (!venv->has_parent_path()) return std::unexpected(std::string("creating the memory venv failed: no venv parent"));
  const fs::path venv_python = *venv / "bin" / "python3";
  // A venv is reused only when its pip runs: one left by a failed creation
  // (a Python without ensurepip) has an interpreter but no pip, and would
  // fail every later install.
  if (fs::is_regular_file(venv_python, ec)) {
    if (pip_runs(venv_python)) {
      send("tivra: reusing existing memory venv");
    } else {
      send("tivra: the memory venv has no working pip \u2014 creating it again");
      fs::remove_all(*venv, ec);
    }
  }
  // Made here, private, before the venv tool fills it (it would create the
  // folder under the umask); after the removal above, so a venv made again
  // is private too.
  if (auto made = tivra_base::ensure_private_dir(*venv); !made)
    return std::unexpected("creating the memory venv failed: " + made.error().message());
  if (!fs::is_regular_file(venv_python, ec)) {
    // Python's own words on what is missing (Debian's "apt install
    // python3.X-venv") go into the error.
    std::vector<std::string> said;
    Progress keep = [&](const std::string& line) {
      said.push_back(line);
      if (progress) progress(line);
    };
    if (auto r = run_logged({python->string(), "-m", "venv", venv->string()}, 120s, keep,
                            "creating the memory Python environment");
        !r) {
      auto hint = python_hint(said);
      return std::unexpected("creating the memory venv failed: " + r.error() +
                             (hint ? "; Python says: " + *hint : std::string()));
    }
  }
  if (auto r = run_logged({venv_python.string(), "-m", "pip", "install", "--require-hashes", "--no-deps", "-r",
                           lock->string()},
                          300s, progress, "installing verified memory dependencies");
      !r) {
    fetching_failed = true;
    return std::unexpected("installing the memory deps into the venv failed: " + r.error());
  }

  if (auto made = tivra_base::create_dirs(launcher->parent_path()); !made)
    return std::unexpected("installing the memory launcher failed: " + made.error().message());
  auto body = tivra_base::read_file(*launcher_src);
  if (!body) return std::unexpected("installing the memory launcher failed: " + body.error().message());
  // Written beside the target and renamed over it, mode 0755.
  if (auto wrote = tivra_base::atomic_write_file(*launcher, *body, 0755); !wrote)
    return std::unexpected("installing the memory launcher failed: " + wrote.error().message());
  ::chmod(launcher->c_str(), 0755);
  send("tivra: installed memory launcher " + launcher->string());
  return MemoryInstall{venv->string(), launcher->string()};
}

}  // namespace

std::expected<MemoryInstall, setup_failure::Failure> install(const std::optional<fs::path>& resource_dir,
                                                             const Progress& progress) {
  bool fetching_failed = false;
  auto done = install_memory_steps(resource_dir, progress, fetching_failed);
  if (done) return std::move(*done);
  if (fetching_failed && !preflight::online())
    return std::unexpected(
        setup_failure::Failure::network(std::string(preflight::OFFLINE_TEXT) + ": " + done.error()));
  return std::unexpected(setup_failure::Failure{setup_failure::Cause::Unclassified, std::move(done.error())});
}

namespace testing {
void set_dev_resource_dir(std::optional<fs::path> dir) {
  auto& d = dev_resource_override();
  std::lock_guard lock(d.mutex);
  d.overridden = dir.has_value();
  d.dir = std::move(dir);
}
}  // namespace testing

}  // namespace memory_install
