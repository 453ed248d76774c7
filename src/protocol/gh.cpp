#include "protocol/gh.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/debug_text.hpp"
#include "protocol/overloaded.hpp"

namespace protocol {

using tivra_base::Json;

namespace {
Json optional_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json GhOp::to_json_value() const {
  Json j = Json::object();
  std::visit(Overloaded{
                 [&](const SetPat& o) {
                   j["op"] = "set-pat";
                   j["token"] = o.token;
                 },
                 [&](const ClearAuth&) { j["op"] = "clear-auth"; },
                 [&](const AuthStatus&) { j["op"] = "auth-status"; },
                 [&](const ListRepos& o) {
                   j["op"] = "list-repos";
                   j["page"] = o.page;
                 },
                 [&](const StartManagedInstall&) { j["op"] = "start-managed-install"; },
                 [&](const CompleteManagedInstall& o) {
                   j["op"] = "complete-managed-install";
                   j["code"] = o.code;
                   j["state"] = o.state;
                   j["installation_id"] = o.installation_id ? Json(*o.installation_id) : Json(nullptr);
                 },
                 [&](const Deploy& o) {
                   j["op"] = "deploy";
                   j["repo_root"] = o.repo_root;
                   j["remote"] = optional_or_null(o.remote);
                   j["branch"] = optional_or_null(o.branch);
                 },
             },
             kind);
  return j;
}

std::string GhOp::to_json() const { return tivra_base::dump_compact(to_json_value()); }

std::string GhOp::debug_text() const {
  return std::visit(
      Overloaded{
          // The token is a credential: only whether one was given is shown.
          [](const SetPat& o) { return fmt::format("SetPat {{ token: {} }}", !o.token.empty()); },
          [](const ClearAuth&) { return std::string("ClearAuth"); },
          [](const AuthStatus&) { return std::string("AuthStatus"); },
          [](const ListRepos& o) { return fmt::format("ListRepos {{ page: {} }}", o.page); },
          [](const StartManagedInstall&) { return std::string("StartManagedInstall"); },
          [](const CompleteManagedInstall& o) {
            return fmt::format("CompleteManagedInstall {{ code: {}, state: {}, installation_id: {} }}",
                               debug::quoted(o.code), debug::quoted(o.state), debug::optional_number(o.installation_id));
          },
          [](const Deploy& o) {
            return fmt::format("Deploy {{ repo_root: {}, remote: {}, branch: {} }}", debug::quoted(o.repo_root),
                               debug::optional_text(o.remote), debug::optional_text(o.branch));
          },
      },
      kind);
}

GhResult GhResult::ok(Json data) { return GhResult{Ok{std::move(data)}}; }
GhResult GhResult::err(std::string message) { return GhResult{Err{std::move(message)}}; }

Json GhResult::to_json_value() const {
  Json j = Json::object();
  if (const Ok* o = std::get_if<Ok>(&kind)) {
    j["status"] = "ok";
    j["data"] = o->data;
  } else {
    j["status"] = "err";
    j["message"] = std::get<Err>(kind).message;
  }
  return j;
}

std::string GhResult::to_json() const { return tivra_base::dump_compact(to_json_value()); }

std::string GhResult::debug_text() const {
  if (const Ok* o = std::get_if<Ok>(&kind)) {
    return fmt::format("Ok {{ data: {} }}", tivra_base::dump_compact(o->data));
  }
  return fmt::format("Err {{ message: {} }}", debug::quoted(std::get<Err>(kind).message));
}

namespace detail {

std::expected<GhOp, WireError> read_gh_op(const strict::FieldReader& f) {
  auto tag = f.tag("op", {"set-pat", "clear-auth", "auth-status", "list-repos",
                          "start-managed-install", "complete-managed-install", "deploy"});
  if (!tag) return std::unexpected(tag.error());
  switch (*tag) {
    case 0: {
      auto token = f.required_string("token");
      if (!token) return std::unexpected(token.error());
      return GhOp{GhOp::SetPat{std::move(*token)}};
    }
    case 1: return GhOp{GhOp::ClearAuth{}};
    case 2: return GhOp{GhOp::AuthStatus{}};
    case 3: {
      auto page = f.required_u32("page");
      if (!page) return std::unexpected(page.error());
      return GhOp{GhOp::ListRepos{*page}};
    }
    case 4: return GhOp{GhOp::StartManagedInstall{}};
    case 5: {
      auto code = f.required_string("code");
      if (!code) return std::unexpected(code.error());
      auto state = f.required_string("state");
      if (!state) return std::unexpected(state.error());
      auto id = f.optional_u64("installation_id");
      if (!id) return std::unexpected(id.error());
      return GhOp{GhOp::CompleteManagedInstall{std::move(*code), std::move(*state), *id}};
    }
    default: {
      auto root = f.required_string("repo_root");
      if (!root) return std::unexpected(root.error());
      auto remote = f.optional_string("remote");
      if (!remote) return std::unexpected(remote.error());
      auto branch = f.optional_string("branch");
      if (!branch) return std::unexpected(branch.error());
      return GhOp{GhOp::Deploy{std::move(*root), std::move(*remote), std::move(*branch)}};
    }
  }
}

std::expected<GhResult, WireError> read_gh_result(const strict::FieldReader& f) {
  auto tag = f.tag("status", {"ok", "err"});
  if (!tag) return std::unexpected(tag.error());
  if (*tag == 0) {
    auto data = f.required_any("data");
    if (!data) return std::unexpected(data.error());
    return GhResult::ok(std::move(*data));
  }
  auto message = f.required_string("message");
  if (!message) return std::unexpected(message.error());
  return GhResult::err(std::move(*message));
}

}  // namespace detail
}  // namespace protocol
