#pragma once
// Test-only helpers for the setup modules' tests: a temp HOME with the
// environment pinned down, and fake programs written as small scripts.
// Header-only; included by tests, never by the program.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "python_runtime/python_runtime.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/files.hpp"
#include "tivra_test/temp_dir.hpp"
#include "tmux_runtime/tmux_runtime.hpp"

namespace setup_test {

namespace fs = std::filesystem;

// Sets variables for a test and restores every one it touched.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A temp folder used as HOME, with the tool-search variables cleared, a
// folder of fake programs first in TIVRA_EXTRA_BIN_DIRS, and PATH limited
// to the system folders. Limits and pauses are restored afterwards.
class SetupSandbox {
 public:
  SetupSandbox() {
    temp_dir_.emplace("setup");
    root_ = temp_dir_->path();
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    env.set("HOME", home_.string());
    env.set("PATH", "/usr/bin:/bin");
    env.set("TIVRA_EXTRA_BIN_DIRS", bin_.string());
    env.set("TIVRA_RELAY_HEALTH_URL", "http://127.0.0.1:9/health");  // refused at once
    for (const char* v : {"NVM_DIR", "PYENV_ROOT", "CONDA_PREFIX", "TIVRA_RIDE1_CONFIG_DIR", "TIVRA_GATE_TEST_PATHS",
                          "TIVRA_DOWNLOAD_BASE_URL", "TIVRA_INSTALL_SCRIPT_URL", "TIVRA_PREFLIGHT_FORCE_ONLINE",
                          "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "ANTHROPIC_API_KEY", "CLAUDE_CODE_SESSION",
                          "TIVRA_PREFLIGHT_FORCE_OS", "TIVRA_PREFLIGHT_FORCE_DISK_FREE", "TIVRA_PREFLIGHT_DATA_DIR",
                          "TIVRA_PREFLIGHT_FORCE_KEYCHAIN"})
      env.unset(v);
  }
  ~SetupSandbox() {
    python_runtime::testing::set_system_folders(std::nullopt);
    tmux_runtime::testing::set_system_folders(std::nullopt);
    setup_clock::testing::set_limit_scale(1, 1);
    setup_clock::testing::set_pause(nullptr);
    temp_dir_.reset();
  }
  SetupSandbox(const SetupSandbox&) = delete;
  SetupSandbox& operator=(const SetupSandbox&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  const fs::path& bin() const { return bin_; }

  // Writes an executable /bin/sh script.
  fs::path script(const fs::path& path, const std::string& body) const {
    fs::create_directories(path.parent_path());
    auto wrote = tivra_base::atomic_write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
    (void)wrote;
    return path;
  }
  // Python and tmux are looked for only in `folder` (not on this machine's
  // own system folders) until the sandbox ends.
  void pin_system_folders(const fs::path& folder) const {
    python_runtime::testing::set_system_folders(std::vector<fs::path>{folder});
    tmux_runtime::testing::set_system_folders(std::vector<fs::path>{folder});
  }
  // A fake program in the sandbox's bin folder.
  fs::path fake(const std::string& name, const std::string& body) const { return script(bin_ / name, body); }

  EnvGuard env;

 private:
  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path root_, home_, bin_;
};

// True while a process with that pid exists and is not a zombie.
inline bool process_alive(long pid) {
  std::error_code ec;
  auto stat = tivra_base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096, true);
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

}  // namespace setup_test
