#include "bridge/bridge.hpp"

#include <sys/stat.h>

#include "tivra_base/env.hpp"

namespace bridge {

std::string prefix_with_rejection(const std::optional<std::string>& rejection, std::string_view text) {
  if (!rejection) return std::string(text);
  return *rejection + "; " + std::string(text);
}

Bridge Bridge::detect() {
  if (tivra_base::env_get("TIVRA_BRIDGE_DISABLE") == "1") return {"disabled via TIVRA_BRIDGE_DISABLE=1", std::nullopt};

  std::optional<std::string> rejection;
  if (auto root = tivra_base::env_get("TIVRA_BRIDGE_ROOT")) {
    if (root->empty())
      rejection = "TIVRA_BRIDGE_ROOT empty — rejected";
    else if (root->front() == '/')
      return {"TIVRA_BRIDGE_ROOT=" + *root, std::filesystem::path(*root)};
    else
      rejection = "TIVRA_BRIDGE_ROOT=" + *root + " not absolute — rejected";
  }

  auto home = tivra_base::env_get("HOME");
  if (home && !home->empty() && home->front() == '/') {
    const std::filesystem::path code = std::filesystem::path(*home) / "code";
    struct stat st {};
    if (::stat((code / "CLAUDE.md").c_str(), &st) == 0)
      return {prefix_with_rejection(rejection, "$HOME/code (CLAUDE.md present)"), code};
    return {prefix_with_rejection(rejection, "$HOME fallback (no $HOME/code/CLAUDE.md)"), std::filesystem::path(*home)};
  }
  return {prefix_with_rejection(rejection, "HOME unset or unusable; bridge disabled"), std::nullopt};
}

std::string startup_line(const Bridge& b) {
  if (!b.root) return "[tivra] memory bridge: disabled (" + b.reason + ")";
  return "[tivra] memory bridge: cwd=" + b.root->string() + " (" + b.reason + ")";
}

const Bridge& LazyBridge::get() const {
  static const Bridge detected = Bridge::detect();
  return detected;
}

}  // namespace bridge
