#pragma once
// Installs the agent's program with its maker's official install script,
// then drops the `tiv` launcher that starts it as a gated tab. The script
// is downloaded completely to a private file before bash runs it, so a
// cut-off download never runs half a script.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace claude_install {

struct InstallError {
  enum class Kind { MissingTool, Spawn, NonZeroExit, Io, Timeout };
  Kind kind = Kind::Io;
  std::string text;         // tool name, error text or status text
  std::string tail;         // NonZeroExit only
  unsigned long seconds = 0;  // Timeout only

  static InstallError missing_tool(std::string name) { return {Kind::MissingTool, std::move(name), {}, 0}; }
  static InstallError spawn(std::string t) { return {Kind::Spawn, std::move(t), {}, 0}; }
  static InstallError non_zero_exit(std::string status, std::string tail) {
    return {Kind::NonZeroExit, std::move(status), std::move(tail), 0};
  }
  static InstallError io(std::string t) { return {Kind::Io, std::move(t), {}, 0}; }
  static InstallError timeout(unsigned long secs) { return {Kind::Timeout, {}, {}, secs}; }
  std::string message() const;
};

// Receives every progress line ("tivra: …", "out: …", "err: …"). Called
// from the installing thread; must not block for long.
using InstallLog = std::function<void(const std::string& line)>;

// `which <name>` finds it.
std::expected<void, InstallError> require_on_path(const std::string& name);

// Blocking, at most 300 s for the download and the script together.
std::expected<std::string, InstallError> install_via_official_script(const InstallLog& log);

// The launcher's exact text for a gated configuration folder.
std::string tiv_launcher_text(const std::filesystem::path& gated_config_dir);
std::expected<std::filesystem::path, InstallError> install_tiv_launcher(const std::filesystem::path& home,
                                                                       const InstallLog& log);

}  // namespace claude_install
