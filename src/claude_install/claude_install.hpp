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
#include <string_view>

#include "setup_failure/failure.hpp"

namespace claude_install {

// Where the install's lines are kept, for the texts that send people there.
inline constexpr const char* INSTALL_LOG_PLACE = "~/Library/Logs/tivra-trace.log";

struct InstallError {
  enum class Kind { MissingTool, Spawn, NonZeroExit, Io, Timeout, Download, Quitting };
  Kind kind = Kind::Io;
  std::string text;         // tool name, error text, status text, or the whole download failure
  std::string tail;         // NonZeroExit only
  unsigned long seconds = 0;  // Timeout only
  // Why it failed, when known: a download that never reached its host, or
  // any download while the computer is offline, is the network's.
  setup_failure::Cause cause = setup_failure::Cause::Unclassified;

  static InstallError missing_tool(std::string name) { return {Kind::MissingTool, std::move(name), {}, 0}; }
  static InstallError spawn(std::string t) { return {Kind::Spawn, std::move(t), {}, 0}; }
  static InstallError non_zero_exit(std::string status, std::string tail) {
    return {Kind::NonZeroExit, std::move(status), std::move(tail), 0};
  }
  static InstallError io(std::string t) { return {Kind::Io, std::move(t), {}, 0}; }
  static InstallError timeout(unsigned long secs) { return {Kind::Timeout, {}, {}, secs}; }
  static InstallError download(std::string t, setup_failure::Cause why) { return {Kind::Download, std::move(t), {}, 0, why}; }
  // The program began to quit: its children are refused or ended, which
  // says nothing of the tools or the install.
  static InstallError cut_by_quit() { return {Kind::Quitting, {}, {}, 0, setup_failure::Cause::Quitting}; }
  std::string message() const;
};

// Receives every progress line ("tivra: …", "out: …", "err: …"). Called
// from the installing thread; must not block for long. Every line also goes
// to the trace log (INSTALL_LOG_PLACE), the install log the texts name.
using InstallLog = std::function<void(const std::string& line)>;

// `which <name>` finds it.
std::expected<void, InstallError> require_on_path(const std::string& name);

// Blocking, at most 300 s for the download and the script together.
std::expected<std::string, InstallError> install_via_official_script(const InstallLog& log);

// The launcher's exact text for a gated configuration folder.
std::string tiv_launcher_text(const std::filesystem::path& gated_config_dir);
// A text this program writes as the launcher: tiv_launcher_text of any
// folder, or the first form, which named none. An edited one is not.
bool is_tiv_launcher_text(std::string_view text);
// A regular file (not a link) holding such a text.
bool is_own_tiv_launcher(const std::filesystem::path& path);
// home/.local/bin/tiv
std::filesystem::path tiv_launcher_path(const std::filesystem::path& home);
// Writes the launcher where nothing is, or where our own launcher is;
// anything else there is the user's and is left as it is (an error).
std::expected<std::filesystem::path, InstallError> install_tiv_launcher(const std::filesystem::path& home,
                                                                       const InstallLog& log);

}  // namespace claude_install
