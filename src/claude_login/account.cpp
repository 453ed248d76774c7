#include <atomic>
#include <chrono>
#include <cstdint>

#include "claude_login/claude_env.hpp"
#include "claude_login/claude_login.hpp"
#include "claude_proxy/which_claude.hpp"
#include "setup_clock/limits.hpp"
#include "tivra_base/json.hpp"
#include "tivra_llm_spawn/own_run.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/computer_word.hpp"

namespace claude_login {
namespace {

using namespace std::chrono_literals;

// A status query that hangs is given up on rather than holding setup; it
// tells nothing about the account.
constexpr auto kQueryDeadline = 15s;

std::optional<std::string> text_member(const tivra_base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool answers_sign_in(std::string_view text) {
  const auto j = tivra_base::Json::parse(tivra_base::utf8::trim(text), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto it = j.find("loggedIn");
  return it != j.end() && it->is_boolean();
}

std::atomic<std::uint64_t>& changes_counter() {
  static std::atomic<std::uint64_t> changes{0};
  return changes;
}

}  // namespace

std::uint64_t account_changes() { return changes_counter().load(); }
void note_account_change() { changes_counter().fetch_add(1); }

ClaudeAccount parse_status_json(std::string_view text) {
  ClaudeAccount account;
  tivra_base::Json j;
  try {
    j = tivra_base::Json::parse(tivra_base::utf8::trim(text));
  } catch (const std::exception&) {
    return account;
  }
  if (!j.is_object()) return account;
  if (auto it = j.find("loggedIn"); it != j.end() && it->is_boolean()) account.logged_in = it->get<bool>();
  account.subscription_type = text_member(j, "subscriptionType");
  account.email = text_member(j, "email");
  account.auth_method = text_member(j, "authMethod");
  return account;
}

std::optional<std::string> extract_url(std::string_view line) {
  auto at = line.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at);
  std::string out;
  for (char32_t cp : tivra_base::utf8::to_code_points(rest)) {
    if (tivra_base::utf8::is_whitespace(cp) || cp <= 31 || (cp >= 127 && cp <= 159) || cp == U'"' || cp == U'\'' ||
        cp == U')')
      break;
    tivra_base::utf8::append_code_point(out, cp);
  }
  return out;
}

std::expected<ClaudeAccount, std::string> current_account_blocking() {
  auto claude = claude_proxy::which_claude();
  if (!claude) return std::unexpected(std::string("claude not installed"));
  tivra_llm_spawn::OwnRun status(tivra_llm_spawn::kCommandRole, *claude, {"auth", "status", "--json"});
  status.process().deadline = setup_clock::limit(kQueryDeadline);
  apply_claude_env(status.process());
  auto ran = status.run();
  if (!ran) return std::unexpected("spawn claude auth status: " + ran.error().message());
  if (ran->timed_out) return std::unexpected(std::string("claude auth status timed out"));
  const std::string out = tivra_base::utf8::lossy_decode(ran->out);
  if (!answers_sign_in(out)) return std::unexpected(std::string("claude auth status gave no answer"));
  return parse_status_json(out);
}

std::expected<void, std::string> logout_blocking() {
  auto claude = claude_proxy::which_claude();
  if (!claude) return std::unexpected(std::string("Claude isn't installed on this " TIVRA_COMPUTER "."));
  tivra_llm_spawn::OwnRun logout(tivra_llm_spawn::kCommandRole, *claude, {"auth", "logout"});
  logout.process().deadline = setup_clock::limit(kQueryDeadline);
  apply_claude_env(logout.process());
  auto ran = logout.run();
  if (!ran) return std::unexpected("spawn claude auth logout: " + ran.error().message());
  // Whatever came of it, what was known of the account is not to be trusted.
  note_account_change();
  if (ran->success()) return {};
  // A failed (or hung, now killed) logout is fine when the account shows
  // signed out; an account that cannot be read may still be signed in.
  auto account = current_account_blocking();
  if (!account || account->logged_in) return std::unexpected(std::string("Couldn't sign out. Please try again."));
  return {};
}

}  // namespace claude_login
