#include "tivra_endpoints/endpoints.hpp"

#include <mutex>
#include <optional>
#include <functional>
#include <set>
#include <utility>

#include <boost/url/parse.hpp>

#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_endpoints {
namespace {

constexpr std::string_view kRelayHost = "relay.tivra.dev";
constexpr std::string_view kRelayBase = "https://relay.tivra.dev";
constexpr std::string_view kDownloadHost = "downloads.tivra.dev";
constexpr std::string_view kUpdateFeed = "https://tivra.dev/updates/latest.json";
constexpr std::string_view kInstallScript = "https://claude.ai/install.sh";

std::optional<std::string> env_raw(const char* name) { return tivra_base::env_get(name); }

// The variable trimmed, when set and not blank.
std::optional<std::string> env_trimmed(const char* name) {
  auto v = env_raw(name);
  if (!v) return std::nullopt;
  std::string t(tivra_base::utf8::trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

// One line per refused setting for the life of the process: the address
// is read on every call, and a log line per request would drown the rest.
// The value is never logged (nor kept: only its hash, to tell a changed
// setting); it may carry credentials.
void log_refused(const char* name, std::string_view value) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::size_t>> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.emplace(name, std::hash<std::string_view>{}(value)).second) return;
  }
  tivra_base::logf("[tivra-endpoints] {} refused: only a secure address, or a plain one to this computer, "
                   "is accepted; using the built-in address",
                   name);
}

// `value` when it passes `usable`, else nothing (and the refusal logged).
std::optional<std::string> checked(const char* name, std::string value, bool (*usable)(std::string_view)) {
  if (usable(value)) return value;
  log_refused(name, value);
  return std::nullopt;
}

std::string base_or(const char* name, std::string_view fallback) {
  if (auto v = env_trimmed(name))
    if (auto ok = checked(name, without_trailing_slashes(*v), usable_url)) return *ok;
  return std::string(fallback);
}

std::string gated_or(const char* name, std::string_view fallback) {
  if (tivra_base::test_paths_enabled()) return base_or(name, fallback);
  return std::string(fallback);
}

// For the variables where set-but-empty has its own meaning (the check is
// switched off): empty stays empty, anything else must be usable.
std::string set_even_empty_or(const char* name, const std::string& fallback) {
  auto v = env_raw(name);
  if (!v) return fallback;
  if (v->empty()) return {};
  if (auto ok = checked(name, *v, usable_url)) return *ok;
  return fallback;
}

// The whole authority must be the host (and port): Boost.URL 1.81 reads
// "127.0.0.1.evil.com" as the address 127.0.0.1, so never trust the parsed
// host alone. No user information either.
bool loopback_authority(std::string_view url, const boost::urls::url_view& parsed) {
  if (parsed.has_userinfo()) return false;
  std::string authority(parsed.encoded_authority());
  if (parsed.has_port()) authority.resize(authority.size() - parsed.port().size() - 1);
  if (authority != std::string_view(parsed.encoded_host())) return false;
  const std::size_t after = url.find("//");
  if (after == std::string_view::npos) return false;
  const std::size_t end = after + 2 + parsed.encoded_authority().size();
  if (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#') return false;
  const std::string host = parsed.host();
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  if (parsed.host_type() == boost::urls::host_type::ipv4) return host.starts_with("127.");
  return false;
}

bool secure_or_loopback(std::string_view url, std::string_view secure, std::string_view plain) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const auto scheme = parsed->scheme();
  if (scheme == secure) return parsed->has_authority() && !parsed->host().empty();
  if (scheme != plain) return false;
  return loopback_authority(url, *parsed);
}

}  // namespace

bool usable_url(std::string_view url) { return secure_or_loopback(url, "https", "http"); }
bool usable_ws_url(std::string_view url) { return secure_or_loopback(url, "wss", "ws"); }
bool https_url(std::string_view url) { return secure_or_loopback(url, "https", ""); }

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string relay_ws_url() {
  auto v = env_raw("TIVRA_RELAY_URL");
  if (!v) return std::string(kBuiltinRelayWsUrl);
  if (v->empty()) return {};
  if (auto ok = checked("TIVRA_RELAY_URL", *v, usable_ws_url)) return *ok;
  return std::string(kBuiltinRelayWsUrl);
}

std::string relay_base() { return base_or("TIVRA_RELAY_BASE", kRelayBase); }

std::string relay_base_as_written() {
  if (auto v = env_trimmed("TIVRA_RELAY_BASE"))
    if (auto ok = checked("TIVRA_RELAY_BASE", *v, usable_url)) return *ok;
  return std::string(kRelayBase);
}

std::string relay_health_url() {
  if (auto v = env_trimmed("TIVRA_RELAY_HEALTH_URL"))
    if (auto ok = checked("TIVRA_RELAY_HEALTH_URL", *v, usable_url)) return *ok;
  return relay_base() + "/health";
}

std::string push_approval_url() {
  if (tivra_base::test_paths_enabled())
    if (auto v = env_trimmed("TIVRA_PUSH_APPROVAL_URL"))
      if (auto ok = checked("TIVRA_PUSH_APPROVAL_URL", *v, usable_url)) return *ok;
  return std::string(kBuiltinPushApprovalUrl);
}

std::string_view relay_default_host() { return kRelayHost; }

std::string openai_base() { return base_or("TIVRA_OPENAI_BASE_URL", "https://api.openai.com"); }
std::string gemini_base() { return base_or("TIVRA_GEMINI_BASE_URL", "https://generativelanguage.googleapis.com"); }
std::string perplexity_base() { return base_or("TIVRA_PERPLEXITY_BASE_URL", "https://api.perplexity.ai"); }
std::string elevenlabs_base() { return base_or("TIVRA_ELEVENLABS_BASE_URL", "https://api.elevenlabs.io"); }
std::string claude_usage_base() { return base_or("TIVRA_CLAUDE_USAGE_BASE_URL", "https://api.anthropic.com"); }
std::string github_api_base() { return base_or("TIVRA_GITHUB_API_BASE_URL", "https://api.github.com"); }
std::string github_web_base() { return base_or("TIVRA_GITHUB_WEB_BASE_URL", "https://github.com"); }

std::string github_health_url() { return set_even_empty_or("TIVRA_GITHUB_HEALTH_URL", github_api_base() + "/zen"); }

std::string google_auth_base() { return base_or("TIVRA_GOOGLE_AUTH_BASE_URL", "https://accounts.google.com"); }
std::string google_token_base() { return base_or("TIVRA_GOOGLE_TOKEN_BASE_URL", "https://oauth2.googleapis.com"); }
std::string google_userinfo_base() {
  return base_or("TIVRA_GOOGLE_USERINFO_BASE_URL", "https://openidconnect.googleapis.com");
}
std::string docs_api_base() { return base_or("TIVRA_DOCS_API_BASE", "https://docs.googleapis.com/v1/documents"); }
std::string slack_base() { return base_or("TIVRA_SLACK_BASE_URL", "https://slack.com"); }

std::string update_feed_url() { return set_even_empty_or("TIVRA_UPDATE_FEED_URL", std::string(kUpdateFeed)); }

std::string download_base() { return gated_or("TIVRA_DOWNLOAD_BASE_URL", std::string("https://") + std::string(kDownloadHost)); }
std::string_view download_host() { return kDownloadHost; }
std::string python_download_base() { return gated_or("TIVRA_DOWNLOAD_BASE_URL", github_web_base()); }
std::string install_script_url() { return gated_or("TIVRA_INSTALL_SCRIPT_URL", kInstallScript); }
std::string support_base() { return gated_or("TIVRA_SUPPORT_BASE_URL", kRelayBase); }

}  // namespace tivra_endpoints
