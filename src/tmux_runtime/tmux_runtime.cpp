#include "tmux_runtime/tmux_runtime.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include "runtime_archive/verified_install.hpp"
#include "runtime_env/search_path.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace tmux_runtime {
namespace {

using namespace std::chrono_literals;

constexpr auto kVersionDeadline = 4s;
constexpr const char* kTmuxVersion = "3.5a";
#if defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "x86_64";
#endif
#if defined(__APPLE__)
constexpr const char* kPathTemplate = "/tmux/tmux-{ver}-{arch}-apple-darwin-static.tar.gz";
#else
constexpr const char* kPathTemplate = "/tmux/tmux-{ver}-{arch}-linux-gnu-static.tar.gz";
#endif
#if defined(__APPLE__)
// SHA-256 of the static archive published on the download host. It must be
// replaced by the digest of the archive as published; until then every
// download is refused by the integrity check, never run.
constexpr const char* kPinnedSha256 = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kNotInstalled =
    "tmux is not installed. Tivra will set it up automatically during first-run setup \u2014 no Terminal needed.";
#else
// No static archive is pinned for Linux: nothing is downloaded, and the
// user is asked to install the distribution's tmux. Pinning one means
// putting its published SHA-256 here.
constexpr const char* kPinnedSha256 = nullptr;
constexpr const char* kNotInstalled = "tmux is not installed. Tivra will set it up automatically during first-run setup.";
#endif
// Where no archive is pinned, the system's package manager is the way.
constexpr const char* kInstallRemedy =
    " \u2014 install tmux with your system's package manager (for example: sudo apt install tmux), then tap Fix.";

std::mutex digest_mutex;
std::optional<std::vector<std::filesystem::path>> folders_override;
std::optional<std::string> digest_override;

std::optional<std::string> pinned_digest() {
  std::lock_guard lock(digest_mutex);
  if (digest_override) return digest_override;
  if (kPinnedSha256 == nullptr) return std::nullopt;
  return std::string(kPinnedSha256);
}

// ENSURE_LOCK: one ensure() at a time in the process.
std::mutex& ensure_lock() {
  static std::mutex m;
  return m;
}

std::string path_text(const std::filesystem::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

std::optional<unsigned> leading_number(std::string_view piece) {
  std::size_t n = 0;
  while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
  if (n == 0 || n > 9) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(piece[i] - '0');
  return v;
}

// The terminal's command lists use new-window -e (3.0) and leave a pane's
// mode with copy-mode -q (3.1) before typing: an older tmux refuses the
// whole list, so no tab could ever start with it.
bool new_enough(const ParsedVersion& v) { return v.major > 3 || (v.major == 3 && v.minor && *v.minor >= 1); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::vector<std::filesystem::path> search_folders() {
  {
    std::lock_guard lock(digest_mutex);
    if (folders_override) return *folders_override;
  }
  std::vector<std::filesystem::path> folders;
  for (const char* d : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin", "/usr/local/bin",
                        "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    folders.emplace_back(d);
  return folders;
}

}  // namespace

std::string no_tmux_text(std::string_view found) { return std::string(found) + kInstallRemedy; }

tivra_base::Json to_json(const TmuxStatus& st) {
  tivra_base::Json j = tivra_base::Json::object();
  j["ok"] = st.ok;
  j["path"] = st.path ? tivra_base::Json(*st.path) : tivra_base::Json(nullptr);
  j["version"] = st.version ? tivra_base::Json(*st.version) : tivra_base::Json(nullptr);
  j["managed"] = st.managed;
  j["detail"] = st.detail;
  return j;
}

std::optional<std::string> version_of(const std::filesystem::path& program) {
  tivra_base::ProcessSpec proc;
  proc.argv = {program.string(), "-V"};
  proc.deadline = kVersionDeadline;
  proc.stdout_cap = 4096;
  proc.stderr_cap = 4096;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  std::string text(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->out)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<ParsedVersion> parse_version(std::string_view text) {
  text = tivra_base::utf8::trim(text);
  if (text.starts_with("tmux ")) text = tivra_base::utf8::trim(text.substr(5));
  if (text.starts_with("next-")) text.remove_prefix(5);
  auto dot = text.find('.');
  auto major = leading_number(text.substr(0, dot));
  if (!major) return std::nullopt;
  ParsedVersion v{*major, std::nullopt};
  if (dot != std::string_view::npos) {
    std::string_view rest = text.substr(dot + 1);
    v.minor = leading_number(rest.substr(0, rest.find('.')));
  }
  return v;
}

std::filesystem::path install_dir() { return tivra_base::paths::app_data_dir() / "tmux"; }
std::filesystem::path managed_tmux_path() { return install_dir() / "tmux" / "bin" / "tmux"; }

std::string download_url() {
  std::string path = kPathTemplate;
  replace_all(path, "{ver}", kTmuxVersion);
  replace_all(path, "{arch}", kArch);
  return tivra_endpoints::download_base() + path;
}

std::optional<std::filesystem::path> managed_tmux_if_runnable() {
  auto path = managed_tmux_path();
  if (version_of(path)) return path;
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> resolve() {
  std::vector<std::filesystem::path> folders = search_folders();
  std::vector<std::string> too_old;
  for (const auto& candidate : runtime_env::candidate_paths("tmux", folders)) {
    auto text = version_of(candidate);
    if (!text) continue;
    auto v = parse_version(*text);
    if (!v) continue;
    if (new_enough(*v)) return candidate;
    too_old.push_back(path_text(candidate) + " (" + *text + ")");
  }
  if (too_old.empty()) return std::unexpected(std::string("no tmux found on PATH or in the standard install locations"));
  std::string joined;
  for (const auto& t : too_old) joined += (joined.empty() ? "" : ", ") + t;
  return std::unexpected("found tmux, but none new enough (need 3.1+): " + joined);
}

bool managed_build_pinned() { return pinned_digest().has_value(); }

std::expected<void, setup_failure::Failure> install_managed() {
  auto digest = pinned_digest();
  if (!digest) return std::unexpected(setup_failure::Failure::needs_user(no_tmux_text("no tmux archive is pinned for this system")));
  runtime_archive::ArchivePlan plan;
  plan.tool = "tmux";
  plan.install_dir = install_dir();
  plan.archive_name = "tmux-download.tar.gz";
  plan.tree_name = "tmux";
  plan.url = download_url();
  plan.pinned_digest = *digest;
  plan.refused_thing = "an unverified tmux";
  return runtime_archive::install_verified(plan);
}

std::expected<std::filesystem::path, setup_failure::Failure> ensure() {
  std::lock_guard lock(ensure_lock());
  if (auto managed = managed_tmux_if_runnable()) return *managed;
  auto system = resolve();
  if (system) return *system;
  using setup_failure::Failure;
  // Once the program quits its probes are refused or ended, and a tmux
  // that is there reads as missing: that is no finding.
  if (setup_failure::quitting()) return std::unexpected(Failure::cut_by_quit());
  // Without a pinned archive there is nothing to download: say at once
  // what the user can do.
  if (!managed_build_pinned()) return std::unexpected(Failure::needs_user(no_tmux_text(system.error())));
  if (auto installed = install_managed(); !installed)
    return std::unexpected(setup_failure::quitting() ? Failure::cut_by_quit() : installed.error());
  if (auto managed = managed_tmux_if_runnable()) return *managed;
  if (setup_failure::quitting()) return std::unexpected(Failure::cut_by_quit());
  return std::unexpected(Failure::local("managed tmux install completed but the binary is not runnable"));
}

TmuxStatus status() {
  TmuxStatus st;
  const auto system = resolve();
  if (system) {
    auto text = version_of(*system);
    st.ok = true;
    st.path = path_text(*system);
    st.version = text;
    st.detail = *st.path + " (" + text.value_or("") + ")";
    return st;
  }
  if (auto managed = managed_tmux_if_runnable()) {
    auto text = version_of(*managed);
    st.ok = st.managed = true;
    st.path = path_text(*managed);
    st.version = text;
    st.detail = *st.path + " (managed tmux " + text.value_or("") + ")";
    return st;
  }
  st.detail = managed_build_pinned() ? std::string(kNotInstalled) : no_tmux_text(system.error());
  return st;
}

namespace testing {
void set_system_folders(std::optional<std::vector<std::filesystem::path>> folders) {
  std::lock_guard lock(digest_mutex);
  folders_override = std::move(folders);
}
void set_pinned_digest(std::optional<std::string> digest) {
  std::lock_guard lock(digest_mutex);
  digest_override = std::move(digest);
}
}  // namespace testing

}  // namespace tmux_runtime
