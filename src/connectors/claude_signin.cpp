#include "connectors/claude_signin.hpp"

#include <chrono>
#include <mutex>

#include "tivra_base/process.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_llm_spawn/own_run.hpp"
#include "tivra_llm_spawn/resolver.hpp"

namespace connectors::claude_signin {
namespace {

std::expected<tivra_base::Json, std::string> not_available() {
  return std::unexpected(std::string("Claude sign-in from the phone isn't available in this version yet."));
}

Hooks built_in() {
  Hooks h;
  h.current_account = read_current_account;
  h.start_phone_login = not_available;
  h.complete_phone_login = [](std::string) { return not_available(); };
  h.logout = not_available;
  return h;
}

std::mutex g_mutex;
Hooks g_hooks = built_in();  // set once at start-up by the agent-program module

}  // namespace

void install(Hooks hooks) {
  std::lock_guard lock(g_mutex);
  if (hooks.current_account) g_hooks.current_account = std::move(hooks.current_account);
  if (hooks.start_phone_login) g_hooks.start_phone_login = std::move(hooks.start_phone_login);
  if (hooks.complete_phone_login) g_hooks.complete_phone_login = std::move(hooks.complete_phone_login);
  if (hooks.logout) g_hooks.logout = std::move(hooks.logout);
}

Hooks installed() {
  std::lock_guard lock(g_mutex);
  return g_hooks;
}

ClaudeAccount parse_account(std::string_view output) {
  ClaudeAccount a;
  auto j = tivra_base::parse_json(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(output)));
  if (!j || !j->is_object()) return a;
  a.logged_in = tivra_base::get_bool(*j, "loggedIn").value_or(false);
  a.subscription_type = tivra_base::get_string(*j, "subscriptionType");
  a.email = tivra_base::get_string(*j, "email");
  a.auth_method = tivra_base::get_string(*j, "authMethod");
  return a;
}

std::expected<ClaudeAccount, std::string> read_current_account() {
  auto program = tivra_llm_spawn::which_claude();
  if (!program) return std::unexpected(std::string("claude not installed"));
  tivra_llm_spawn::OwnRun status(tivra_llm_spawn::kCommandRole, *program, {"auth", "status", "--json"});
  // A hung agent must not hold up the whole connector list.
  status.process().deadline = std::chrono::seconds(15);
  auto r = status.run();
  if (!r) return std::unexpected("spawn claude auth status: " + r.error().message());
  return parse_account(r->out);
}

}  // namespace connectors::claude_signin
