#include "push_approval/token.hpp"

#include <filesystem>
#include <system_error>

#include "env_secrets/env_secrets.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"

namespace push_approval {

namespace {

std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = tivra_base::utf8::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> read_token_file(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  auto text = tivra_base::read_file(p, 64 * 1024);
  if (!text || !tivra_base::utf8::is_valid(*text)) return std::nullopt;
  return non_blank(*text);
}

}  // namespace

std::optional<std::string> resolve_token() {
  if (auto v = non_blank(tivra_base::env_get(env_secrets::PUSH_APPROVAL_TOKEN.data()))) return v;
  if (auto v = non_blank(tivra_base::env_get(env_secrets::ADMIN_TOKEN.data()))) return v;
  auto home = tivra_base::paths::home_or_dot();
  if (auto v = read_token_file(home / "Library/Application Support/Tivra/push-approval-token")) return v;
  auto legacy = home / "Library/Application Support/Tivra Ride1";
  if (auto v = read_token_file(legacy)) return v;
  return read_token_file(legacy / "push-approval-token");
}

}  // namespace push_approval
