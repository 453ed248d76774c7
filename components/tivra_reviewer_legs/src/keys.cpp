#include "tivra_reviewer_legs/keys.hpp"

#include <filesystem>

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_reviewer_legs::keys {

std::string strip_quotes(std::string_view text) {
  if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

std::optional<std::string> resolve(std::string_view name) {
  std::string var(name);
  if (auto v = tivra_base::env_non_empty(var.c_str())) return v;
  auto home = tivra_base::env_get("HOME");
  if (!home) return std::nullopt;
  auto content = tivra_base::read_file(std::filesystem::path(*home) / ".tivra" / "api_keys.env", 1024 * 1024);
  if (!content) return std::nullopt;
  std::string_view text = *content;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = tivra_base::utf8::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (tivra_base::utf8::trim(line.substr(0, eq)) != name) continue;
    std::string value = strip_quotes(tivra_base::utf8::trim(line.substr(eq + 1)));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace tivra_reviewer_legs::keys
