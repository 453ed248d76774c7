#include "supervision/uninstalled.hpp"

#include <atomic>

namespace supervision {
namespace {
std::atomic<bool> g_uninstalled{false};
}

bool uninstalled() { return g_uninstalled.load(); }
void mark_uninstalled() { g_uninstalled.store(true); }

}  // namespace supervision
