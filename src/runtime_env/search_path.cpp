#include "runtime_env/search_path.hpp"

#include <system_error>

#include "tivra_base/env.hpp"

namespace runtime_env {
namespace {

std::vector<Path> path_entries() {
  std::vector<Path> out;
  auto value = tivra_base::env_get("PATH");
  if (!value) return out;
  std::size_t start = 0;
  while (start <= value->size()) {
    auto end = value->find(':', start);
    if (end == std::string::npos) end = value->size();
    if (end > start) out.emplace_back(value->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<Path> compute_spawn_bin_dirs() { return {}; }

std::string subprocess_path_value() { return tivra_base::env_get("PATH").value_or("/usr/bin:/bin"); }

std::string shell_path_export() { return "export PATH=\"$PATH\""; }

std::vector<Path> candidate_paths(const std::string& name, const std::vector<Path>& folders, bool) {
  std::vector<Path> out;
  auto consider = [&](const Path& dir) {
    std::error_code ec;
    Path p = dir / name;
    if (std::filesystem::is_regular_file(p, ec)) {
      for (const auto& seen : out)
        if (seen == p) return;
      out.push_back(p);
    }
  };
  for (const auto& d : folders) consider(d);
  for (const auto& d : path_entries()) consider(d);
  return out;
}

std::optional<Path> local_bin() {
  auto home = tivra_base::env_non_empty("HOME");
  if (!home) return std::nullopt;
  return Path(*home) / ".local/bin";
}
std::optional<Path> npm_global_bin_uncached() { return std::nullopt; }
std::vector<Path> nvm_node_bin_dirs() { return {}; }
std::vector<Path> pyenv_bin_dirs() { return {}; }
std::optional<Path> conda_bin_dir() { return std::nullopt; }

}  // namespace runtime_env
