#include "preflight/checks.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>

#include "claude_proxy/which_claude.hpp"
#include "net/http_client.hpp"
#include "preflight/folder_probe.hpp"
#include "python_runtime/python_runtime.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"
#include "tmux_runtime/tmux_runtime.hpp"

namespace preflight {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__aarch64__)
constexpr const char* kProcessor = "aarch64";
#else
constexpr const char* kProcessor = "x86_64";
#endif
constexpr std::uint64_t kMiB = 1048576;

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// The system release text: the override, else the macOS release from
// sysctl. Other systems have no macOS release and read as unreadable.
std::optional<std::string> os_version_text() {
  if (auto forced = tivra_base::env_get("TIVRA_PREFLIGHT_FORCE_OS")) return std::string(tivra_base::utf8::trim(*forced));
#if defined(__APPLE__)
  tivra_base::ProcessSpec proc;
  proc.argv = {"sysctl", "-n", "kern.osproductversion"};
  proc.deadline = 4s;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->out)));
#else
  return std::nullopt;
#endif
}

}  // namespace

PreflightItem check_os() {
  auto text = os_version_text();
  std::optional<std::uint64_t> major;
  std::uint64_t minor = 0;
  if (text && !text->empty()) {
    std::string_view t = *text;
    auto dot = t.find('.');
    major = parse_u64(tivra_base::utf8::trim(t.substr(0, dot)));
    if (dot != std::string_view::npos) {
      std::string_view rest = t.substr(dot + 1);
      std::size_t n = 0;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
      minor = parse_u64(rest.substr(0, n)).value_or(0);
    }
  }
  if (!major)
    return PreflightItem::pass("os", true,
                               std::string("couldn't read the macOS version (assuming supported) on ") + kProcessor);
  const std::string version = std::to_string(*major) + "." + std::to_string(minor);
  if (*major > 12) return PreflightItem::pass("os", true, "macOS " + version + " on " + kProcessor + " \u2014 supported");
  return PreflightItem{"os", "Tivra needs macOS 13.0 or later. This Mac is macOS " + version + ".", false, false};
}

PreflightItem check_disk() {
  std::uint64_t needed = 200 * kMiB;
  if (!python_runtime::status().ok) needed += 45 * kMiB;
  if (!tmux_runtime::status().ok) needed += 6 * kMiB;
  std::optional<std::uint64_t> free;
  if (tivra_base::env_is_set("TIVRA_PREFLIGHT_FORCE_DISK_FREE")) {
    free = parse_u64(tivra_base::utf8::trim(tivra_base::env_get("TIVRA_PREFLIGHT_FORCE_DISK_FREE").value_or("")));
  } else {
    struct statvfs st {};
    if (::statvfs(tivra_base::paths::app_data_dir().c_str(), &st) == 0) {
      unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
      free = bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                 : static_cast<std::uint64_t>(bytes);
    }
  }
  if (!free) return PreflightItem::pass("disk", true, "couldn't read free disk space (skipping the check)");
  if (*free >= needed)
    return PreflightItem::pass("disk", false,
                               std::to_string(*free / kMiB) + " MB free (need " + std::to_string(needed / kMiB) + " MB)");
  return PreflightItem{"disk",
                       "Not enough disk space to finish setup. Free up about " + std::to_string((needed - *free) / kMiB) +
                           " MB (only " + std::to_string(*free / kMiB) + " MB free), then tap Fix.",
                       false, false};
}

PreflightItem check_data_dir() {
  std::vector<fs::path> folders;
  if (auto dir = tivra_base::env_non_empty("TIVRA_PREFLIGHT_DATA_DIR"))
    folders.emplace_back(*dir);
  else
    folders.push_back(tivra_base::paths::app_data_dir());
  if (auto home = tivra_base::env_non_empty("HOME")) folders.push_back(fs::path(*home) / ".claude");
  for (const auto& f : folders)
    if (auto reason = probe_folder(f))
      return PreflightItem{"data_dir",
                           "Tivra can't write to its setup folder (" + *reason + "). Check permissions and tap Fix.",
                           false, false};
  return PreflightItem::pass("data_dir", false, "setup folders are writable");
}

PreflightItem check_keychain() {
  const auto forced = tivra_base::env_get("TIVRA_PREFLIGHT_FORCE_KEYCHAIN");
  const PreflightItem locked{"keychain", "Unlock your keychain to continue, then tap Fix.", false, false};
  const PreflightItem usable = PreflightItem::pass("keychain", false, "keychain reachable");
  if (forced == "locked") return locked;
  if (forced == "ok") return usable;
#if defined(__APPLE__)
  tivra_base::ProcessSpec proc;
  proc.argv = {"security", "show-keychain-info"};
  proc.deadline = 10s;
  auto ran = tivra_base::run_process(proc);
  if (!ran) return PreflightItem::pass("keychain", true, "couldn't run the keychain probe (continuing)");
  if (ran->success()) return usable;
  const std::string err = tivra_base::utf8::ascii_lower(ran->err);
  for (const char* needle : {"interaction is not allowed", "interaction not allowed", "locked", "user interaction"})
    if (err.find(needle) != std::string::npos) return locked;
  return PreflightItem::pass("keychain", true, "couldn't fully probe the keychain (continuing)");
#else
  // The file-backed store is usable when its folder can be written.
  if (!tivra_base::paths::home()) return PreflightItem::pass("keychain", true, "couldn't fully probe the keychain (continuing)");
  if (probe_folder(tivra_base::paths::app_support_dir() / "keychain"))
    return PreflightItem::pass("keychain", true, "couldn't fully probe the keychain (continuing)");
  return usable;
#endif
}

namespace {

// Without a pinned build nothing is installed for the user: the item then
// says what the runtime's status says the user can do.
std::string runtime_text(const std::string& what, bool ok, const std::string& detail, bool pinned) {
  if (ok) return what + " ready: " + detail;
  if (pinned) return what + " will be installed on first run";
  return what + " missing: " + detail;
}

}  // namespace

std::vector<PreflightItem> check_runtimes() {
  std::vector<PreflightItem> items;
  items.push_back(PreflightItem::pass("claude", true,
                                      claude_proxy::which_claude() ? "Claude Code is installed"
                                                                   : "Claude Code will be installed on first run"));
  auto python = python_runtime::status();
  items.push_back(PreflightItem::pass(
      "python", true, runtime_text("Python", python.ok, python.detail, python_runtime::managed_build_pinned())));
  auto tmux = tmux_runtime::status();
  items.push_back(PreflightItem::pass(
      "tmux", true, runtime_text("Terminal engine", tmux.ok, tmux.detail, tmux_runtime::managed_build_pinned())));
  return items;
}

PreflightItem check_relay() {
  net::HttpRequest request;
  request.url = tivra_endpoints::relay_health_url();
  request.total_timeout = 5s;
  request.connect_timeout = 5s;
  auto response = net::perform(request);
  if (!response)
    return PreflightItem{"relay", "couldn't reach the relay health endpoint: " + response.error().message(), false, true};
  if (response->status >= 200 && response->status <= 299) return PreflightItem::pass("relay", true, "relay reachable");
  return PreflightItem{"relay", "relay health returned HTTP " + net::status_line(response->status), false, true};
}

std::vector<PreflightItem> run() {
  std::vector<PreflightItem> items;
  items.push_back(check_os());
  items.push_back(check_disk());
  items.push_back(check_data_dir());
  items.push_back(check_keychain());
  for (auto& i : check_runtimes()) items.push_back(std::move(i));
  items.push_back(check_relay());
  return items;
}

}  // namespace preflight
