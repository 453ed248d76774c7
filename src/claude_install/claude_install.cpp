#include "claude_install/claude_install.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <utility>
#include <cerrno>

#include "claude_proxy/which_claude.hpp"
#include "gate_provision/config_dir.hpp"
#include "net/http_client.hpp"
#include "preflight/network.hpp"
#include "runtime_env/search_path.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"
#include "tivra_llm_spawn/launcher.hpp"

namespace claude_install {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInstallLimit = 300s;
constexpr auto kWhichDeadline = 4s;
// A line longer than this is passed on in pieces.
constexpr std::size_t kMaxLine = 8192;

// Splits a child's output into lines and sends each with its prefix.
class LineForwarder {
 public:
  LineForwarder(const InstallLog& log, std::string prefix) : log_(log), prefix_(std::move(prefix)) {}
  void take(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (auto nl = pending_.find('\n', start); nl != std::string::npos; nl = pending_.find('\n', start)) {
      send(std::string_view(pending_).substr(start, nl - start));
      start = nl + 1;
    }
    pending_.erase(0, start);
    while (pending_.size() >= kMaxLine) {
      send(std::string_view(pending_).substr(0, kMaxLine));
      pending_.erase(0, kMaxLine);
    }
  }
  void finish() {
    if (!pending_.empty()) send(pending_);
    pending_.clear();
  }

 private:
  void send(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (log_) log_(prefix_ + tivra_base::utf8::lossy_decode(line));
  }
  const InstallLog& log_;
  std::string prefix_;
  std::string pending_;
};


// curl refuses every scheme but https, for the first request and for
// redirects. Test runs (TIVRA_GATE_TEST_PATHS=1) point the script address
// at a plain-http loopback server; only then is http allowed, and only
// because the endpoint module accepts http solely for loopback hosts.
std::string allowed_protocols(const std::string& url) {
  if (tivra_base::test_paths_enabled() && url.starts_with("http://") && tivra_endpoints::usable_url(url))
    return "=http,https";
  return "=https";
}

struct StepOutcome {
  std::optional<tivra_base::ProcessResult> result;
  std::optional<std::string> spawn_error;
  bool cut_by_quit = false;  // refused or ended because the program is quitting
};

StepOutcome run_streamed(std::vector<std::string> argv, std::chrono::milliseconds deadline, const InstallLog& log) {
  tivra_base::ProcessSpec proc;
  proc.argv = std::move(argv);
  proc.deadline = deadline;
  proc.env_remove = tivra_llm_spawn::strip_env_names();
  proc.env_set = {{"PATH", runtime_env::subprocess_path_value()}};
  proc.stdout_cap = 64 * 1024;
  proc.stderr_cap = 64 * 1024;
  LineForwarder out(log, "out: ");
  LineForwarder err(log, "err: ");
  proc.on_output = [&](bool from_stderr, std::string_view bytes) { (from_stderr ? err : out).take(bytes); };
  auto ran = tivra_base::run_process(proc);
  out.finish();
  err.finish();
  const bool cut = tivra_base::ended_by_stop(ran);
  if (!ran) return {std::nullopt, ran.error().message(), cut};
  return {std::move(*ran), std::nullopt, cut};
}

// The failed download of the install script, judged as every setup
// download is: curl's exit status is libcurl's code.
InstallError failed_script_download(const std::string& url, const tivra_base::ProcessResult& result) {
  std::string last_error = "curl " + result.status_text();
  bool unanswered = false;
  if (result.exit_code) {
    const auto kind = net::transport_kind(*result.exit_code);
    unanswered = net::is_network_failure(kind);
    if (kind != net::TransportKind::Other) last_error = std::string(net::transport_phrase(kind));
  }
  auto failure = preflight::classify_failed_download(url, last_error, unanswered);
  if (!failure.network) failure.text += std::string("; see install log (") + INSTALL_LOG_PLACE + ")";
  return InstallError::download(std::move(failure.text),
                                failure.network ? setup_failure::Cause::Network : setup_failure::Cause::Local);
}

std::string quote_single(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

}  // namespace

std::string InstallError::message() const {
  switch (kind) {
    case Kind::MissingTool:
      return "required tool `" + text + "` not found on PATH \u2014 please install it and try again";
    case Kind::Spawn: return "failed to spawn installer: " + text;
    case Kind::NonZeroExit: return "installer exited with status " + text + ": " + tail;
    case Kind::Io: return "installer i/o: " + text;
    case Kind::Timeout: return "installer timed out after " + std::to_string(seconds) + "s";
    case Kind::Download: return text;
    case Kind::Quitting: return std::string(setup_failure::QUITTING_TEXT);
  }
  return text;
}

std::expected<void, InstallError> require_on_path(const std::string& name) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"which", name};
  proc.deadline = kWhichDeadline;
  auto ran = tivra_base::run_process(proc);
  if (tivra_base::ended_by_stop(ran)) return std::unexpected(InstallError::cut_by_quit());
  if (!ran || !ran->success() || tivra_base::utf8::trim(ran->out).empty())
    return std::unexpected(InstallError::missing_tool(name));
  return {};
}

std::expected<std::string, InstallError> install_via_official_script(const InstallLog& caller_log) {
  // The lines are kept in the trace log too: the window's install log is
  // gone with the window, and a run without one has nowhere else.
  const InstallLog log = [&caller_log](const std::string& line) {
    tivra_base::log_line("[tivra-install] " + tivra_base::clip_log_text(line));
    if (caller_log) caller_log(line);
  };
  if (auto ok = require_on_path("bash"); !ok) return std::unexpected(ok.error());
  if (auto ok = require_on_path("curl"); !ok) return std::unexpected(ok.error());
  auto send = [&](const std::string& line) { log(line); };
  const std::string url = tivra_endpoints::install_script_url();
  send("tivra: fetching " + url);

  // The downloaded script's folder, removed with it when the install ends.
  auto temp = tivra_base::PrivateTempDir::create("tivra-claude-install-");
  if (!temp) return std::unexpected(InstallError::io(temp.error().message()));
  const std::filesystem::path script = temp->path() / "install.sh";

  const auto limit = setup_clock::limit(kInstallLimit);
  const auto started = Clock::now();
  auto fetched = run_streamed({"curl", "-fsSL", "--proto", allowed_protocols(url), "--proto-redir", "=https",
                               "--tlsv1.2", "-o", script.string(), url},
                              limit, log);
  if (fetched.cut_by_quit) return std::unexpected(InstallError::cut_by_quit());
  if (fetched.spawn_error) return std::unexpected(InstallError::spawn(*fetched.spawn_error));
  if (fetched.result->timed_out) return std::unexpected(InstallError::timeout(kInstallLimit.count()));
  if (!fetched.result->success()) return std::unexpected(failed_script_download(url, *fetched.result));
  std::error_code ec;
  auto size = std::filesystem::file_size(script, ec);
  if (ec || size == 0) return std::unexpected(InstallError::io("the downloaded install script is empty"));

  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - started));
  if (remaining <= std::chrono::milliseconds(0)) return std::unexpected(InstallError::timeout(kInstallLimit.count()));
  auto ran = run_streamed({"bash", script.string()}, remaining, log);
  if (ran.cut_by_quit) return std::unexpected(InstallError::cut_by_quit());
  if (ran.spawn_error) return std::unexpected(InstallError::spawn(*ran.spawn_error));
  if (ran.result->timed_out) return std::unexpected(InstallError::timeout(kInstallLimit.count()));
  if (!ran.result->success()) {
    // The script downloads the program itself: failing while the computer
    // is offline, it failed for the network.
    const std::string see_log = std::string("see install log (") + INSTALL_LOG_PLACE + ")";
    if (!preflight::online()) {
      auto e = InstallError::non_zero_exit(
          ran.result->status_text(),
          std::string(preflight::OFFLINE_TEXT) + "; " + see_log);
      e.cause = setup_failure::Cause::Network;
      return std::unexpected(std::move(e));
    }
    return std::unexpected(InstallError::non_zero_exit(ran.result->status_text(), see_log));
  }

  auto found = claude_proxy::which_claude();
  if (!found)
    return std::unexpected(InstallError::io(
        "installer reported success but `claude` is not on PATH and `~/.local/bin/claude` was not found \u2014 "
        "restart the desktop app so it inherits the updated shell PATH, then try again"));
  if (auto home = tivra_base::paths::home()) {
    if (auto launcher = install_tiv_launcher(*home, log); !launcher)
      send("tivra: warning \u2014 could not install `tiv` launcher: " + launcher.error().message() +
           " (claude itself installed fine)");
  }
  return tivra_base::utf8::lossy_decode(found->native());
}

namespace {

constexpr std::string_view kLauncherHead =
    "#!/bin/sh\n"
    "# Tivra gated `tiv` launcher (installed by Tivra desktop).\n"
    "cd ~/code 2>/dev/null || cd \"$HOME\"\n"
    "export PATH=$HOME/.local/bin:/opt/homebrew/bin:$PATH\n"
    "export TIVRA_TIV_TAB=1\n";
constexpr std::string_view kLauncherFolderLine = "export CLAUDE_CONFIG_DIR=";
constexpr std::string_view kLauncherTail = "exec claude\n";
// A launcher is a few hundred bytes; a larger file is someone else's.
constexpr std::size_t kLauncherReadCap = 64 * 1024;

// The text quote_single made `quoted` from, or none when it is not in
// that exact form.
std::optional<std::string> unquote_single(std::string_view quoted) {
  if (!quoted.starts_with('\'')) return std::nullopt;
  quoted.remove_prefix(1);
  std::string out;
  for (;;) {
    const auto close = quoted.find('\'');
    if (close == std::string_view::npos) return std::nullopt;
    out.append(quoted.substr(0, close));
    quoted.remove_prefix(close + 1);
    if (quoted.empty()) return out;
    if (!quoted.starts_with("\\''")) return std::nullopt;
    out.push_back('\'');
    quoted.remove_prefix(3);
  }
}

}  // namespace

std::string tiv_launcher_text(const std::filesystem::path& gated_config_dir) {
  // Without the gated folder the agent would load the user's own
  // configuration, where no approval hook is registered.
  return std::string(kLauncherHead) + std::string(kLauncherFolderLine) + quote_single(gated_config_dir.string()) +
         "\n" + std::string(kLauncherTail);
}

bool is_tiv_launcher_text(std::string_view text) {
  if (text.size() < kLauncherHead.size() + kLauncherTail.size() || !text.starts_with(kLauncherHead) ||
      !text.ends_with(kLauncherTail))
    return false;
  std::string_view middle = text.substr(kLauncherHead.size(), text.size() - kLauncherHead.size() - kLauncherTail.size());
  // The first form of the launcher named no gated folder.
  if (middle.empty()) return true;
  if (!middle.starts_with(kLauncherFolderLine) || !middle.ends_with('\n')) return false;
  middle.remove_prefix(kLauncherFolderLine.size());
  middle.remove_suffix(1);
  const auto folder = unquote_single(middle);
  return folder && quote_single(*folder) == middle;
}

bool is_own_tiv_launcher(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto text = tivra_base::read_file(path, kLauncherReadCap);
  return text && is_tiv_launcher_text(*text);
}

std::filesystem::path tiv_launcher_path(const std::filesystem::path& home) { return home / ".local" / "bin" / "tiv"; }

std::expected<std::filesystem::path, InstallError> install_tiv_launcher(const std::filesystem::path& home,
                                                                       const InstallLog& log) {
  const std::filesystem::path path = tiv_launcher_path(home);
  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(InstallError::io("create " + folder.string() + ": " + ec.message()));
  // Only a launcher of ours is replaced: a `tiv` of the user's own (a
  // file, a link, an edited launcher) stays as it is.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!is_own_tiv_launcher(path))
      return std::unexpected(InstallError::io(path.string() + " is not Tivra's launcher \u2014 left as it is"));
  } else if (errno != ENOENT) {
    return std::unexpected(InstallError::io("inspect " + path.string() + ": " + tivra_base::errno_text(errno)));
  }
  if (auto wrote = tivra_base::atomic_write_file(path, tiv_launcher_text(gate_provision::gate_config_dir()), 0755);
      !wrote)
    return std::unexpected(InstallError::io("write " + path.string() + ": " + wrote.error().message()));
  if (::chmod(path.c_str(), 0755) != 0)
    return std::unexpected(InstallError::io("chmod " + path.string() + ": " + tivra_base::errno_text(errno)));
  if (log) log("tivra: installed `tiv` launcher at " + path.string());
  return path;
}

}  // namespace claude_install
