#include "gh_client/gh_client.hpp"

#include <chrono>
#include <cstdlib>

#include "connectors/text_util.hpp"
#include "env_secrets/env_secrets.hpp"
#include "net/http_client.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace gh_client {
namespace {

net::HttpRequest base_request(std::string method, std::string url) {
  net::HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.body_cap = 8u << 20;
  return req;
}

// Texts from outside (an error body of up to 8 MiB, a parser's message
// quoting it) enter an error only as an excerpt, taken once the secrets are
// out, so the reply that carries the error still fits in one message to
// the phone.
GhClientError failure(GhClientError::Kind kind, long status, std::string_view scrubbed) {
  return GhClientError{kind, static_cast<std::uint16_t>(status), tivra_base::excerpt_text(scrubbed)};
}

std::expected<tivra_base::Json, GhClientError> get_json(const std::string& url, std::string_view token) {
  auto req = base_request("GET", url);
  req.headers.emplace_back("Accept", "application/vnd.github+json");
  req.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  req.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  auto resp = net::perform(req);
  if (!resp) return std::unexpected(failure(GhClientError::Kind::Http, 0, redact_token(resp.error().text, token)));
  if (resp->status < 200 || resp->status > 299)
    return std::unexpected(failure(GhClientError::Kind::Status, resp->status,
                                   redact_token(tivra_base::utf8::lossy_decode(resp->body), token)));
  auto j = tivra_base::parse_json(resp->body);
  if (!j) return std::unexpected(failure(GhClientError::Kind::Decode, 0, redact_token(j.error().text, token)));
  return std::move(*j);
}

std::optional<std::string> optional_text(const tivra_base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

tivra_base::Json GhUser::to_json() const {
  tivra_base::Json j = tivra_base::Json::object();
  j["login"] = login;
  j["id"] = id;
  j["name"] = name ? tivra_base::Json(*name) : tivra_base::Json(nullptr);
  return j;
}

tivra_base::Json GhRepoSummary::to_json() const {
  tivra_base::Json j = tivra_base::Json::object();
  j["full_name"] = full_name;
  j["private"] = is_private;
  j["default_branch"] = default_branch ? tivra_base::Json(*default_branch) : tivra_base::Json(nullptr);
  j["description"] = description ? tivra_base::Json(*description) : tivra_base::Json(nullptr);
  return j;
}

std::string GhClientError::message() const {
  switch (kind) {
    case Kind::Http: return "http: " + text;
    case Kind::Status: return "github status " + std::to_string(status) + ": " + text;
    case Kind::Decode: return "decode: " + text;
    case Kind::NoAccessToken: return "missing access_token in oauth response";
  }
  return text;
}

std::string redact_token(std::string text, std::string_view secret) {
  return connectors::text::replace_all(std::move(text), secret, "<redacted>");
}

std::string redact_code(std::string text, std::string_view code) {
  return connectors::text::replace_all(std::move(text), code, "<redacted-code>");
}

std::expected<GhUser, std::string> parse_user(const tivra_base::Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("invalid type: expected struct GhUser"));
  auto login = j.find("login");
  auto id = j.find("id");
  if (login == j.end() || !login->is_string()) return std::unexpected(std::string("missing field `login` in struct GhUser"));
  if (id == j.end() || !id->is_number_unsigned()) return std::unexpected(std::string("missing field `id` in struct GhUser"));
  GhUser u;
  u.login = login->get<std::string>();
  u.id = id->get<std::uint64_t>();
  u.name = optional_text(j, "name");
  return u;
}

std::expected<GhRepoSummary, std::string> parse_repo(const tivra_base::Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("invalid type: expected struct GhRepoSummary"));
  auto name = j.find("full_name");
  auto priv = j.find("private");
  if (name == j.end() || !name->is_string())
    return std::unexpected(std::string("missing field `full_name` in struct GhRepoSummary"));
  if (priv == j.end() || !priv->is_boolean())
    return std::unexpected(std::string("missing field `private` in struct GhRepoSummary"));
  GhRepoSummary r;
  r.full_name = name->get<std::string>();
  r.is_private = priv->get<bool>();
  r.default_branch = optional_text(j, "default_branch");
  r.description = optional_text(j, "description");
  return r;
}

std::expected<GhUser, GhClientError> whoami_against(const std::string& api_base, std::string_view token) {
  auto j = get_json(api_base + "/user", token);
  if (!j) return std::unexpected(j.error());
  auto u = parse_user(*j);
  if (!u) return std::unexpected(GhClientError{GhClientError::Kind::Decode, 0, u.error()});
  return *u;
}

std::expected<GhUser, GhClientError> whoami(std::string_view token) {
  return whoami_against(tivra_endpoints::github_api_base(), token);
}

std::expected<std::vector<GhRepoSummary>, GhClientError> list_repos_against(const std::string& api_base,
                                                                            std::string_view token,
                                                                            std::uint32_t page) {
  auto j = get_json(api_base + "/user/repos?per_page=30&page=" + std::to_string(page) +
                        "&sort=updated&affiliation=owner,collaborator,organization_member",
                    token);
  if (!j) return std::unexpected(j.error());
  if (!j->is_array())
    return std::unexpected(GhClientError{GhClientError::Kind::Decode, 0, "invalid type: expected a sequence"});
  std::vector<GhRepoSummary> out;
  for (const auto& e : *j) {
    auto r = parse_repo(e);
    if (!r) return std::unexpected(GhClientError{GhClientError::Kind::Decode, 0, r.error()});
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<std::vector<GhRepoSummary>, GhClientError> list_repos(std::string_view token, std::uint32_t page) {
  return list_repos_against(tivra_endpoints::github_api_base(), token, page);
}

std::expected<std::string, GhClientError> exchange_oauth_code_against(const std::string& token_url,
                                                                      std::string_view client_id,
                                                                      std::string_view client_secret,
                                                                      std::string_view code) {
  auto req = base_request("POST", token_url);
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("Content-Type", "application/json");
  tivra_base::Json body = tivra_base::Json::object();
  body["client_id"] = client_id;
  body["client_secret"] = client_secret;
  body["code"] = code;
  req.body = tivra_base::dump_compact(body);
  auto scrub = [&](std::string t) { return redact_code(redact_secret(std::move(t), client_secret), code); };
  auto resp = net::perform(req);
  if (!resp) return std::unexpected(failure(GhClientError::Kind::Http, 0, scrub(resp.error().text)));
  if (resp->status < 200 || resp->status > 299)
    return std::unexpected(
        failure(GhClientError::Kind::Status, resp->status, scrub(tivra_base::utf8::lossy_decode(resp->body))));
  auto j = tivra_base::parse_json(resp->body);
  if (!j) return std::unexpected(failure(GhClientError::Kind::Decode, 0, scrub(j.error().text)));
  if (j->is_object()) {
    if (auto err = optional_text(*j, "error"))
      return std::unexpected(failure(
          GhClientError::Kind::Status, 400,
          scrub("oauth error: " + *err + " (" + optional_text(*j, "error_description").value_or("") + ")")));
    if (auto token = optional_text(*j, "access_token")) return *token;
  }
  return std::unexpected(GhClientError{GhClientError::Kind::NoAccessToken, 0, {}});
}

std::expected<std::string, GhClientError> exchange_oauth_code(std::string_view client_id,
                                                              std::string_view client_secret, std::string_view code) {
  return exchange_oauth_code_against(tivra_endpoints::github_web_base() + "/login/oauth/access_token", client_id,
                                     client_secret, code);
}

}  // namespace gh_client

namespace app_state {

std::expected<GhAppConfig, std::string> read_gh_app_config() {
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v || !tivra_base::utf8::is_valid(v)) return std::nullopt;
    return std::string(v);
  };
  GhAppConfig c;
  const std::pair<const char*, std::string*> fields[] = {{"TIVRA_GH_APP_CLIENT_ID", &c.client_id},
                                                         {env_secrets::GH_APP_CLIENT_SECRET.data(), &c.client_secret},
                                                         {"TIVRA_GH_APP_SLUG", &c.slug}};
  for (auto [name, out] : fields) {
    auto v = read(name);
    if (!v) return std::unexpected(std::string("managed install not configured: ") + name + " is unset");
    *out = std::move(*v);
  }
  return c;
}

}  // namespace app_state
