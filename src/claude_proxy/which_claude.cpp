#include "claude_proxy/which_claude.hpp"

#include <chrono>

#include "runtime_env/search_path.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"

namespace claude_proxy {
namespace {

using namespace std::chrono_literals;

// A candidate that hangs on --version is given this long before the next
// one is tried.
constexpr auto kProbeDeadline = 120s;
// A version read that hangs reads as "unknown" rather than blocking setup.
constexpr auto kVersionDeadline = 15s;

bool answers_version(const std::filesystem::path& candidate) {
  tivra_llm_spawn::OwnRun probe(tivra_llm_spawn::kCommandRole, candidate, {"--version"});
  probe.process().deadline = setup_clock::limit(kProbeDeadline);
  probe.process().stdout_cap = 0;
  probe.process().stderr_cap = 0;
  auto ran = probe.run();
  return ran && ran->success();
}

}  // namespace

std::vector<std::filesystem::path> lookup_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto local = runtime_env::local_bin()) folders.push_back(*local);
  for (const char* d : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin"})
    folders.emplace_back(d);
  if (auto npm = runtime_env::npm_global_bin()) folders.push_back(*npm);
  for (auto& d : runtime_env::nvm_node_bin_dirs()) folders.push_back(std::move(d));
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) folders.emplace_back(d);
  return folders;
}

std::optional<std::filesystem::path> which_claude() {
  for (const auto& candidate : runtime_env::candidate_paths("claude", lookup_folders()))
    if (answers_version(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::string> claude_version_of(const std::filesystem::path& path) {
  tivra_llm_spawn::OwnRun read(tivra_llm_spawn::kCommandRole, path, {"--version"});
  read.process().deadline = setup_clock::limit(kVersionDeadline);
  read.process().stdout_cap = 64 * 1024;
  read.process().stderr_cap = 0;
  auto ran = read.run();
  if (!ran || !ran->success()) return std::nullopt;
  std::string version(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(ran->out)));
  if (version.empty()) return std::nullopt;
  return version;
}

}  // namespace claude_proxy
