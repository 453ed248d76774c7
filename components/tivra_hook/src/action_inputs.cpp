// The transcript brief and the reviewer-key lookup as the road uses them.
// The brief stays empty until the shared context-brief unit is linked here:
// the reviewers and cards then work from the action alone.
#include "tivra_hook/action_inputs.hpp"

#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_ride1_hook {

tivra_approval_pipeline::ContextBrief extract_context_brief(const std::string& /*transcript_path*/) { return {}; }

bool reviewer_key_present(const char* name) {
  if (auto value = tivra_base::env_get(name); value && !tivra_base::utf8::trim(*value).empty()) return true;
  auto home = tivra_base::paths::home();
  if (!home) return false;
  auto text = tivra_base::read_file(*home / ".tivra" / "api_keys.env", 1024 * 1024);
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = tivra_base::utf8::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with("export ")) line = tivra_base::utf8::trim(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos || tivra_base::utf8::trim(line.substr(0, eq)) != name) continue;
    auto value = tivra_base::utf8::trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return true;
  }
  return false;
}

}  // namespace tivra_ride1_hook
