#include "python_runtime/python_runtime.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include "runtime_archive/verified_install.hpp"
#include "runtime_env/search_path.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace python_runtime {
namespace {

using namespace std::chrono_literals;

// Interpreter start-up on a busy machine can take a few seconds.
constexpr auto kVersionDeadline = 10s;

constexpr const char* kVersion = "3.12.11";
constexpr const char* kBuildTag = "20250604";

// The python-build-standalone "install_only" archive of this release for
// this platform, and the SHA-256 that the release publishes for it. A
// digest is pinned only as published (the release's SHA256SUMS), never
// computed from a copy fetched here; while none is pinned the managed
// Python is never downloaded and the user is asked to install a Python.
struct PinnedBuild {
  const char* triple;
  const char* sha256;  // nullptr: not pinned
};

#if defined(__APPLE__) && defined(__aarch64__)
constexpr PinnedBuild kBuild{"aarch64-apple-darwin", nullptr};
#elif defined(__APPLE__)
constexpr PinnedBuild kBuild{"x86_64-apple-darwin", nullptr};
#elif defined(__aarch64__)
constexpr PinnedBuild kBuild{"aarch64-unknown-linux-gnu", nullptr};
#else
constexpr PinnedBuild kBuild{"x86_64-unknown-linux-gnu", nullptr};
#endif

#if defined(__APPLE__)
constexpr const char* kPythonDownloadsPage = "https://www.python.org/downloads/macos/";
std::string install_one_text() {
  return std::string("`xcode-select --install` or from ") + kPythonDownloadsPage;
}
#else
std::string install_one_text() {
  return "your system's package manager (for example: sudo apt install python3 python3-venv)";
}
#endif

// After a failed search: what happens next, or what the user can do.
std::string remedy_after(const std::string& found, bool pinned) {
  if (pinned)
    return found + ". Tivra will download a private Python for Claude on first use (no action needed), or you can "
                   "install one with " + install_one_text() + ".";
  return found + ". Install Python 3.11 or later with " + install_one_text() + ", then tap Fix.";
}

std::mutex digest_mutex;
std::optional<std::vector<std::filesystem::path>> folders_override;
std::optional<std::string> digest_override;

std::optional<std::string> pinned_digest() {
  std::lock_guard lock(digest_mutex);
  if (digest_override) return digest_override;
  if (kBuild.sha256 == nullptr) return std::nullopt;
  return std::string(kBuild.sha256);
}

// Two installs into one folder would disturb each other: ensure() runs
// one at a time in this process.
std::mutex& ensure_lock() {
  static std::mutex m;
  return m;
}

std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

bool new_enough(std::pair<std::uint32_t, std::uint32_t> v) { return v.first > 3 || (v.first == 3 && v.second >= 11); }

std::string path_text(const std::filesystem::path& p) { return tivra_base::utf8::lossy_decode(p.native()); }

std::vector<std::filesystem::path> search_folders() {
  {
    std::lock_guard lock(digest_mutex);
    if (folders_override) return *folders_override;
  }
  std::vector<std::filesystem::path> folders;
  for (const char* d : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin"})
    folders.emplace_back(d);
  for (auto& d : runtime_env::pyenv_bin_dirs()) folders.push_back(std::move(d));
  if (auto conda = runtime_env::conda_bin_dir()) folders.push_back(*conda);
  folders.emplace_back("/Library/Frameworks/Python.framework/Versions/Current/bin");
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) folders.emplace_back(d);

  return folders;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_version(std::string_view text) {
  text = tivra_base::utf8::trim(text);
  constexpr std::string_view prefix = "Python ";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = parse_unsigned(tivra_base::utf8::trim(text.substr(0, dot)));
  std::string_view rest = text.substr(dot + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (!major || digits == 0) return std::nullopt;
  auto minor = parse_unsigned(rest.substr(0, digits));
  if (!minor) return std::nullopt;
  return std::make_pair(*major, *minor);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> version_of(const std::filesystem::path& interpreter) {
  tivra_base::ProcessSpec proc;
  proc.argv = {interpreter.string(), "--version"};
  proc.deadline = kVersionDeadline;
  proc.stdout_cap = 4096;
  proc.stderr_cap = 4096;
  auto ran = tivra_base::run_process(proc);
  if (!ran || !ran->success()) return std::nullopt;
  std::string text = tivra_base::utf8::lossy_decode(ran->out.empty() ? ran->err : ran->out);
  return parse_version(text);
}

std::filesystem::path install_dir() { return tivra_base::paths::app_data_dir() / "python"; }
std::filesystem::path managed_python_path() { return install_dir() / "python" / "bin" / "python3"; }

std::string download_url() {
  return tivra_endpoints::python_download_base() + "/astral-sh/python-build-standalone/releases/download/" + kBuildTag +
         "/cpython-" + kVersion + "+" + kBuildTag + "-" + kBuild.triple + "-install_only.tar.gz";
}

std::expected<std::filesystem::path, std::string> resolve() {
  std::vector<std::filesystem::path> folders = search_folders();
  std::vector<std::string> too_old;
  for (const auto& candidate : runtime_env::candidate_paths("python3", folders)) {
    auto v = version_of(candidate);
    if (!v) continue;
    if (new_enough(*v)) return candidate;
    too_old.push_back(path_text(candidate) + " (Python " + std::to_string(v->first) + "." +
                      std::to_string(v->second) + ")");
  }
  if (too_old.empty()) return std::unexpected(std::string("no system Python 3.11+ found"));
  std::string joined;
  for (const auto& t : too_old) joined += (joined.empty() ? "" : ", ") + t;
  return std::unexpected("found Python, but none new enough (need 3.11+): " + joined);
}

bool managed_build_pinned() { return pinned_digest().has_value(); }

std::expected<void, setup_failure::Failure> install_managed() {
  auto digest = pinned_digest();
  if (!digest) return std::unexpected(setup_failure::Failure::needs_user(remedy_after("no Python build is pinned for this system", false)));
  runtime_archive::ArchivePlan plan;
  plan.tool = "python";
  plan.install_dir = install_dir();
  plan.archive_name = "python-download.tar.gz";
  plan.tree_name = "python";
  plan.url = download_url();
  plan.pinned_digest = *digest;
  plan.refused_thing = "an unverified interpreter";
  return runtime_archive::install_verified(plan);
}

std::expected<std::filesystem::path, setup_failure::Failure> ensure() {
  using setup_failure::Failure;
  std::lock_guard lock(ensure_lock());
  const auto managed = managed_python_path();
  if (auto v = version_of(managed); v && new_enough(*v)) return managed;
  auto system = resolve();
  if (system) return *system;
  // Once the program quits its probes are refused or ended, and a Python
  // that is there reads as missing: that is no finding.
  if (setup_failure::quitting()) return std::unexpected(Failure::cut_by_quit());
  if (!managed_build_pinned()) return std::unexpected(Failure::needs_user(remedy_after(system.error(), false)));
  if (auto installed = install_managed(); !installed)
    return std::unexpected(setup_failure::quitting() ? Failure::cut_by_quit() : installed.error());
  auto v = version_of(managed);
  if (!v && setup_failure::quitting()) return std::unexpected(Failure::cut_by_quit());
  if (!v) return std::unexpected(Failure::local("managed Python install completed but the interpreter is not runnable"));
  if (!new_enough(*v))
    return std::unexpected(Failure::local("installed managed Python " + std::to_string(v->first) + "." +
                                          std::to_string(v->second) + " but it does not meet 3.11+"));
  return managed;
}

PythonStatus status() {
  PythonStatus st;
  const auto managed = managed_python_path();
  if (auto v = version_of(managed); v && new_enough(*v)) {
    std::string version = std::to_string(v->first) + "." + std::to_string(v->second);
    st.detail = path_text(managed) + " (managed Python " + version + ")";
    st.path = path_text(managed);
    st.version = version;
    st.ok = st.managed = true;
    return st;
  }
  auto system = resolve();
  if (system) {
    auto v = version_of(*system);
    std::string version = v ? std::to_string(v->first) + "." + std::to_string(v->second) : std::string();
    st.detail = path_text(*system) + " (Python " + version + ")";
    st.path = path_text(*system);
    st.version = version;
    st.ok = true;
    return st;
  }
  st.detail = remedy_after(system.error(), managed_build_pinned());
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

}  // namespace python_runtime
