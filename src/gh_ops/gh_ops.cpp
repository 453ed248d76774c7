#include "gh_ops/gh_ops.hpp"

#include <fmt/format.h>

#include "app_state/pair_commands.hpp"
#include "app_state/relay_config.hpp"
#include "deploy/deploy.hpp"
#include "gh_ops/deploy_confirm.hpp"
#include "gh_auth/gh_auth.hpp"
#include "gh_client/gh_client.hpp"
#include "net/http_client.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/utf8.hpp"

namespace gh_ops {
namespace {

using Json = tivra_base::Json;
using protocol::GhOp;
using protocol::GhResult;

constexpr std::string_view kTokenBreaksHeader =
    "token contains a line break or NUL character; paste it again on one line";

struct Ctx {
  pair_store::Database& db;
  const crypto::KeyPair& identity;
  std::string_view phone_key;
  std::string_view desktop_key;
};

GhResult set_pat(const Ctx& c, const GhOp::SetPat& op) {
  // It would break the request's header line; refused before GitHub is asked.
  if (!net::fits_in_header(op.token)) return GhResult::err(std::string(kTokenBreaksHeader));
  auto user = gh_client::whoami(op.token);
  if (!user) return GhResult::err("whoami: " + user.error().message());
  if (auto s = gh_auth::store_pat(c.db, c.identity, c.phone_key, c.desktop_key, op.token); !s)
    return GhResult::err("store_pat: " + s.error().message());
  return GhResult::ok(Json{{"kind", "pat"}, {"user", user->to_json()}});
}

// The stored token as text, or the reply that ends the operation.
std::expected<std::optional<gh_auth::StoredToken>, GhResult> stored_token(const Ctx& c) {
  auto t = gh_auth::load_token(c.db, c.identity, c.phone_key, c.desktop_key);
  if (!t) return std::unexpected(GhResult::err("load_token: " + t.error().message()));
  if (*t && !tivra_base::utf8::is_valid((*t)->token))
    return std::unexpected(GhResult::err("token not utf8: invalid utf-8 sequence"));
  return std::move(*t);
}

GhResult auth_status(const Ctx& c) {
  auto t = stored_token(c);
  if (!t) return t.error();
  if (!*t) return GhResult::ok(Json{{"connected", false}});
  const char* kind = (*t)->source == gh_auth::TokenSource::OAuth ? "oauth" : "pat";
  auto user = gh_client::whoami((*t)->token);
  if (user) return GhResult::ok(Json{{"connected", true}, {"kind", kind}, {"user", user->to_json()}});
  if (user.error().kind == gh_client::GhClientError::Kind::Status &&
      (user.error().status == 401 || user.error().status == 403))
    return GhResult::ok(Json{{"connected", false}, {"kind", kind}, {"reason", "token_invalid"}});
  return GhResult::err("whoami: " + user.error().message());
}

GhResult list_repos(const Ctx& c, const GhOp::ListRepos& op) {
  auto t = stored_token(c);
  if (!t) return t.error();
  if (!*t) return GhResult::err("not connected to GitHub");
  auto repos = gh_client::list_repos((*t)->token, op.page);
  if (!repos) return GhResult::err("list_repos: " + repos.error().message());
  Json list = Json::array();
  for (const auto& r : *repos) list.push_back(r.to_json());
  return GhResult::ok(Json{{"page", op.page}, {"repos", list}});
}

GhResult start_install(const Ctx& c) {
  auto config = app_state::read_gh_app_config();
  if (!config) return GhResult::err(config.error());
  auto state = gh_auth::mint_oauth_state(c.db, c.phone_key, c.desktop_key);
  if (!state) return GhResult::err("mint_oauth_state: " + state.error().message());
  return GhResult::ok(
      Json{{"install_url", app_state::install_url(config->client_id, config->slug, *state)}, {"state", *state}});
}

// Config, consume the state, exchange, check the token, and only then store it.
GhResult complete_install(const Ctx& c, const GhOp::CompleteManagedInstall& op) {
  auto config = app_state::read_gh_app_config();
  if (!config) return GhResult::err(config.error());
  auto accepted = gh_auth::consume_oauth_state(c.db, c.phone_key, c.desktop_key, op.state);
  if (!accepted) return GhResult::err("consume_oauth_state: " + accepted.error().message());
  if (!*accepted) return GhResult::err("invalid or expired oauth state");
  auto token = gh_client::exchange_oauth_code(config->client_id, config->client_secret, op.code);
  if (!token) return GhResult::err("exchange_oauth_code: " + token.error().message());
  auto user = gh_client::whoami(*token);
  if (!user) return GhResult::err("whoami after install: " + user.error().message());
  if (auto s = gh_auth::store_oauth(c.db, c.identity, c.phone_key, c.desktop_key, *token); !s)
    return GhResult::err("store_oauth: " + s.error().message());
  return GhResult::ok(Json{{"kind", "oauth"}, {"user", user->to_json()}});
}

GhResult run_deploy(const Ctx& c, const GhOp::Deploy& op) {
  const auto pair_id = pair_store::pair_id_for(c.phone_key, c.desktop_key);
  deploy::DeployRequest req;
  req.repo_root = op.repo_root;
  auto mode = c.db.get_setting(pair_id, "reviewer_mode");
  if (!mode) return GhResult::err("read reviewer_mode: " + mode.error().message());
  if (*mode) {
    req.reviewer_mode = **mode;
  } else {
    auto fallback = c.db.get_setting(pair_id, "autodeploy_mode");
    if (!fallback) return GhResult::err("read autodeploy_mode: " + fallback.error().message());
    req.reviewer_mode = fallback->value_or("");
  }
  if (auto a = c.db.get_setting(pair_id, "autodeploy_mode"); a && *a) req.autodeploy = **a;
  req.remote = op.remote.value_or("origin");
  req.branch = op.branch;

  auto outcome = deploy::deploy(req);
  if (!outcome) return GhResult::err("deploy: " + outcome.error().message());
  // The card goes to the phone paired when the review ends, or to none.
  const app_state::PushTarget target = app_state::current_push_target(c.db, c.desktop_key);
  using push_approval::PushVerdict;
  return std::visit(
      [&](const auto& o) -> GhResult {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, deploy::Refused>) {
          return GhResult::err(o.text);
        } else if constexpr (std::is_same_v<T, deploy::Pushed>) {
          app_state::fire_approval_push(
              target, PushVerdict::Approve, "Push to GitHub (reviewer approved)", std::nullopt,
              fmt::format("{} of {} reviewer(s) approved; pushed.", o.approve_count, o.total_reviewers));
          return GhResult::ok(Json{{"pushed", true},
                                   {"transcript", o.transcript},
                                   {"approve_count", o.approve_count},
                                   {"total_reviewers", o.total_reviewers}});
        } else if constexpr (std::is_same_v<T, deploy::AwaitingApproval>) {
          // A card the owner answers like any other: its approval pushes
          // the reviewed commit.
          if (auto card = deploy_confirm::post_card(tivra_ask_store::db_path(), o, target); !card) {
            tivra_base::logf("[tivra-deploy] the push's card could not be stored: {}", card.error());
            return GhResult::err("the reviewed push could not be put to you for approval: " + card.error());
          }
          return GhResult::ok(Json{{"pushed", false},
                                   {"awaiting_approval", true},
                                   {"synthesis", o.synthesis},
                                   {"approve_count", o.approve_count},
                                   {"total_reviewers", o.total_reviewers}});
        } else if constexpr (std::is_same_v<T, deploy::CouldntReview>) {
          // Not a reviewer's block: the card says no review could be had.
          app_state::fire_approval_push(
              target, PushVerdict::Changes, "Push to GitHub not reviewed (reviewer couldn't review)", o.synthesis,
              fmt::format("{} approved, {} couldn't review of {} reviewer(s); nothing pushed.", o.approve_count,
                          o.couldnt_review_count, o.couldnt_review_count + o.total_reviewers));
          return GhResult::ok(Json{{"pushed", false},
                                   {"couldnt_review", o.couldnt_review_count},
                                   {"synthesis", o.synthesis},
                                   {"approve_count", o.approve_count},
                                   {"reject_count", 0},
                                   {"total_reviewers", o.total_reviewers}});
        } else {
          app_state::fire_approval_push(
              target, PushVerdict::Changes, "Push to GitHub blocked by reviewer", o.synthesis,
              fmt::format("{} approved, {} flagged of {} reviewer(s).", o.approve_count, o.reject_count,
                          o.total_reviewers));
          return GhResult::ok(Json{{"pushed", false},
                                   {"synthesis", o.synthesis},
                                   {"approve_count", o.approve_count},
                                   {"reject_count", o.reject_count},
                                   {"total_reviewers", o.total_reviewers}});
        }
      },
      *outcome);
}

}  // namespace

GhResult dispatch_gh_op(const std::shared_ptr<pair_store::Database>& db, const crypto::KeyPair& identity,
                        std::string_view phone_key, const GhOp& op) {
  const Ctx c{*db, identity, phone_key, identity.ed25519_public_b64};
  return std::visit(
      [&](const auto& kind) -> GhResult {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, GhOp::SetPat>) return set_pat(c, kind);
        else if constexpr (std::is_same_v<T, GhOp::ClearAuth>) {
          if (auto r = gh_auth::clear(c.db, c.identity, phone_key, c.desktop_key); !r)
            return GhResult::err("clear: " + r.error().message());
          return GhResult::ok(Json{{"cleared", true}});
        } else if constexpr (std::is_same_v<T, GhOp::AuthStatus>) return auth_status(c);
        else if constexpr (std::is_same_v<T, GhOp::ListRepos>) return list_repos(c, kind);
        else if constexpr (std::is_same_v<T, GhOp::StartManagedInstall>) return start_install(c);
        else if constexpr (std::is_same_v<T, GhOp::CompleteManagedInstall>) return complete_install(c, kind);
        else return run_deploy(c, kind);
      },
      op.kind);
}

}  // namespace gh_ops
