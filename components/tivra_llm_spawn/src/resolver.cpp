#include "tivra_llm_spawn/resolver.hpp"

#include <mutex>
#include <shared_mutex>

#include "tivra_base/process.hpp"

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
  if (copy) return copy();
  return tivra_base::find_program("claude");
}

}  // namespace tivra_llm_spawn
