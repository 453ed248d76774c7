#include "connectors/claude_signin_wiring.hpp"

#include <utility>
#include <variant>

#include "claude_login/claude_login.hpp"
#include "tivra_base/log.hpp"

namespace connectors::claude_signin {
namespace {

using tivra_base::Json;

ClaudeAccount to_connector_account(const claude_login::ClaudeAccount& a) {
  return ClaudeAccount{a.logged_in, a.subscription_type, a.email, a.auth_method};
}

Json connected(const claude_login::ClaudeAccount& a) {
  Json reply = Json::object();
  reply["connected"] = true;
  reply["account"] = a.email ? Json(*a.email) : Json(nullptr);
  return reply;
}

}  // namespace

Hooks agent_program_hooks() {
  Hooks h;
  h.current_account = []() -> std::expected<ClaudeAccount, std::string> {
    auto a = claude_login::current_account_blocking();
    if (!a) return std::unexpected(std::move(a.error()));
    return to_connector_account(*a);
  };
  h.start_phone_login = []() -> std::expected<Json, std::string> {
    auto started = claude_login::start_phone_login_blocking();
    if (!started) {
      // The reason stays on this Mac; the phone gets one plain sentence.
      tivra_base::logf("[tivra-connector] Claude sign-in start failed: {}", started.error());
      return std::unexpected(std::string("Couldn't start Claude sign-in. Please try again."));
    }
    if (const auto* already = std::get_if<claude_login::AlreadySignedIn>(&*started)) return connected(already->account);
    Json inner = Json::object();
    inner["authorize_url"] = std::get<claude_login::Started>(*started).authorize_url;
    Json reply = Json::object();
    reply["started"] = true;
    reply["claude_login"] = std::move(inner);
    return reply;
  };
  h.complete_phone_login = [](std::string code) -> std::expected<Json, std::string> {
    auto done = claude_login::complete_phone_login_blocking(std::move(code));
    if (!done) return std::unexpected(std::move(done.error()));
    if (!done->logged_in) return std::unexpected(std::string("That code didn't complete sign-in. Tap Connect to try again."));
    return connected(*done);
  };
  h.logout = []() -> std::expected<Json, std::string> {
    auto out = claude_login::logout_blocking();
    if (!out) return std::unexpected(std::move(out.error()));
    Json reply = Json::object();
    reply["disconnected"] = true;
    return reply;
  };
  return h;
}

}  // namespace connectors::claude_signin
