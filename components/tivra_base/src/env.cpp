#include "tivra_base/env.hpp"

#include <cstdlib>

#include "tivra_base/utf8.hpp"

namespace tivra_base {

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  if (!utf8::is_valid(value)) return std::nullopt;
  return value;
}

std::optional<std::string> env_non_empty(const char* name) {
  auto v = env_get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace tivra_base
