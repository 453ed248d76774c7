#include "tivra_card_prose/config_dir.hpp"

#include <mutex>
#include <shared_mutex>

#include "tivra_base/env.hpp"
#include "tivra_base/paths.hpp"

namespace tivra_card_prose {
namespace {

std::shared_mutex& resolver_lock() {
  static std::shared_mutex m;
  return m;
}
ConfigDirResolver& resolver_slot() {
  static ConfigDirResolver slot;
  return slot;
}

}  // namespace

void set_config_dir_resolver(ConfigDirResolver resolver) {
  std::unique_lock lock(resolver_lock());
  resolver_slot() = std::move(resolver);
}

std::filesystem::path config_dir() {
  ConfigDirResolver copy;
  {
    std::shared_lock lock(resolver_lock());
    copy = resolver_slot();
  }
  if (copy) return copy();
  return tivra_base::paths::ride1_config_dir();
}

std::optional<std::filesystem::path> ride1_config_dir() {
  ConfigDirResolver copy;
  {
    std::shared_lock lock(resolver_lock());
    copy = resolver_slot();
  }
  if (copy) {
    auto dir = copy();
    if (!dir.empty()) return dir;
  }
  if (auto v = tivra_base::env_non_empty("TIVRA_RIDE1_CONFIG_DIR")) return std::filesystem::path(*v);
  return std::nullopt;
}

}  // namespace tivra_card_prose
