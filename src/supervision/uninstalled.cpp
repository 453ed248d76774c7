#include "supervision/uninstalled.hpp"

#include <atomic>
#include <mutex>

namespace supervision {
namespace {
std::atomic<bool> g_uninstalled{false};
std::mutex g_uninstall_guard;  // the mark, against writes of what it removes
}  // namespace

bool uninstalled() { return g_uninstalled.load(); }

void mark_uninstalled() {
  std::lock_guard hold(g_uninstall_guard);
  g_uninstalled.store(true);
}

bool unless_uninstalled(const std::function<void()>& write) {
  std::lock_guard hold(g_uninstall_guard);
  if (g_uninstalled.load()) return false;
  write();
  return true;
}

}  // namespace supervision
