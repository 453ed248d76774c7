#include "tivra_card_prose/config_dir.hpp"

#include <mutex>
#include <shared_mutex>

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

}  // namespace tivra_card_prose
