#include "tivra_llm_spawn/resolver.hpp"

#include <mutex>
#include <shared_mutex>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tivra_base/env.hpp"

namespace tivra_llm_spawn {
namespace {

std::shared_mutex& resolver_lock() {
  static std::shared_mutex m;
  return m;
}
ClaudeResolver& resolver_slot() {
  static ClaudeResolver slot;
  return slot;
}

std::vector<std::string> split_path_list(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto end = list.find(':', start);
    out.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

void set_claude_resolver(ClaudeResolver resolver) {
  std::unique_lock lock(resolver_lock());
  resolver_slot() = std::move(resolver);
}

std::optional<std::filesystem::path> which_claude() {
  ClaudeResolver copy;
  {
    std::shared_lock lock(resolver_lock());
    copy = resolver_slot();
  }
  if (copy) {
    if (auto found = copy()) return found;
  }
  // Only absolute folders: an empty or relative entry names a folder under
  // wherever this process runs (the hook runs in the user's project), so
  // a project's own "claude" would be run as the agent.
  for (const char* list : {"TIVRA_EXTRA_BIN_DIRS", "PATH"}) {
    if (auto value = tivra_base::env_get(list))
      for (const auto& dir : split_path_list(*value))
        if (std::filesystem::path(dir).is_absolute())
          if (auto hit = claude_in_dir(dir)) return hit;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> claude_in_dir(const std::filesystem::path& dir) {
  std::filesystem::path candidate = dir.empty() ? std::filesystem::path("claude") : dir / "claude";
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return std::nullopt;
  return candidate;
}

}  // namespace tivra_llm_spawn
