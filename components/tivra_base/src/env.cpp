#include "tivra_base/env.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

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

bool test_paths_enabled() { return env_get("TIVRA_GATE_TEST_PATHS") == std::optional<std::string>("1"); }

std::optional<std::chrono::milliseconds> test_setting_ms(const char* name) {
  if (!test_paths_enabled()) return std::nullopt;
  auto value = env_get(name);
  if (!value) return std::nullopt;
  const std::string_view text = utf8::trim(*value);
  long long ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace tivra_base
