#include "connectors/dispatcher.hpp"

#include <chrono>
#include <cstdlib>

#include "connectors/claude_signin.hpp"
#include "connectors/connector_id.hpp"
#include "connectors/flows.hpp"
#include "connectors/github_device.hpp"
#include "connectors/github_device_pollers.hpp"
#include "connectors/google.hpp"
#include "connectors/registry.hpp"
#include "connectors/text_util.hpp"
#include "net/http_client.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/log.hpp"
#include "tivra_endpoints/endpoints.hpp"

namespace connectors {
namespace {

using Json = tivra_base::Json;
using Reply = std::expected<Json, std::string>;

std::optional<std::string> string_param(const Json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<ConnectorId, std::string> read_id(const Json& params) {
  auto id = string_param(params, "id");
  if (!id) return std::unexpected(std::string("missing connector id"));
  auto c = from_wire(*id);
  if (!c) return std::unexpected("unknown connector: " + *id);
  return *c;
}

Reply key_connector_failure(std::string_view label, const flows::FlowError& e) {
  tivra_base::logf("[tivra-connector] {} connect failed: {}", label, e.debug());
  if (e.kind == flows::FlowError::Kind::Store)
    return std::unexpected(std::string("Couldn't save the connection. Please try again."));
  return std::unexpected(std::string("Couldn't verify that key. Check it and try again."));
}

// The key would break the check request's header line: said plainly,
// before anything is sent or stored.
std::optional<Reply> refuse_key_breaking_header(std::string_view label, const std::string& key) {
  if (net::fits_in_header(text::trim(key))) return std::nullopt;
  tivra_base::logf("[tivra-connector] {} connect refused: {}", label, flows::kKeyBreaksHeader);
  return std::unexpected(
      std::string("That key contains a line break or hidden character. Paste it again on one line."));
}

struct Call {
  pair_store::Database& db;
  std::shared_ptr<pair_store::Database> shared_db;
  const crypto::KeyPair& identity;
  std::string_view phone_key;
  std::string_view desktop_key;
  const Json& params;
};

// One "second" of the device poller's waits; tests may shorten it.
std::chrono::milliseconds device_second() {
  if (tivra_base::test_paths_enabled())
    if (const char* v = std::getenv("TIVRA_GH_DEVICE_SECOND_MS"))
      if (auto ms = text::parse_unsigned(v)) return std::chrono::milliseconds(*ms);
  return std::chrono::seconds(1);
}

Reply start_github_device(const Call& c) {
  const std::string sentence = "GitHub sign-in couldn't start, please try again.";
  auto client = github_device::client_id();
  // Missing configuration is not a failed sign-in: the phone is told the
  // connector is not set up here.
  if (!client)
    return std::unexpected(
        app_state::safe_connector_err("GitHub", flows::config_error("TIVRA_GITHUB_CLIENT_ID is unset")));
  const std::string web = tivra_endpoints::github_web_base();
  auto started = github_device::start_device_against(web, *client);
  if (!started) {
    tivra_base::log_line("[tivra-connector] GitHub device start failed: " + started.error().debug());
    return std::unexpected(sentence);
  }
  github_device::PollerInputs in;
  in.db = c.shared_db;
  in.identity = c.identity;
  in.phone_key = std::string(c.phone_key);
  in.desktop_key = std::string(c.desktop_key);
  in.client_id = *client;
  in.web_base = web;
  in.device_code = started->device_code;
  in.interval = started->interval;
  in.expires_in = started->expires_in;
  in.second = device_second();
  // Nothing waits for the poller; it ends at approval, refusal or expiry,
  // or when a newer sign-in of the pair replaces this one.
  try {
    github_device::device_pollers().start(std::move(in));
  } catch (const std::exception& e) {
    tivra_base::logf("[tivra-connector] GitHub device poller not started: {}", e.what());
    return std::unexpected(sentence);
  }
  Json device = Json::object();
  device["user_code"] = started->user_code;
  device["verification_uri"] = started->verification_uri;
  device["interval"] = started->interval;
  device["expires_in"] = started->expires_in;
  return Json{{"started", true}, {"github_device", device}};
}

Reply connect(const Call& c, ConnectorId id) {
  switch (id) {
    case ConnectorId::Github: return start_github_device(c);
    case ConnectorId::Perplexity: {
      auto key = string_param(c.params, "api_key");
      if (!key) return std::unexpected(std::string("perplexity connect needs an api_key"));
      if (auto refused = refuse_key_breaking_header("Perplexity", *key)) return std::move(*refused);
      auto r = flows::connect_perplexity(c.db, c.identity, c.phone_key, c.desktop_key, *key);
      if (!r) return key_connector_failure("Perplexity", r.error());
      return Json{{"connected", true}};
    }
    case ConnectorId::Google: {
      auto r = flows::start_connect_google(c.db, c.phone_key, c.desktop_key);
      if (!r) return std::unexpected(app_state::safe_connector_err("Google", r.error()));
      return std::move(*r);
    }
    case ConnectorId::Slack: {
      auto r = flows::start_connect_slack(c.db, c.phone_key, c.desktop_key);
      if (!r) return std::unexpected(app_state::safe_connector_err("Slack", r.error()));
      return std::move(*r);
    }
    case ConnectorId::Claude: return claude_signin::installed().start_phone_login();
    case ConnectorId::Openai:
    case ConnectorId::Gemini:
    case ConnectorId::Elevenlabs: {
      auto key = string_param(c.params, "api_key");
      if (!key) return std::unexpected(std::string(label(id)) + " connect needs an api_key");
      if (auto refused = refuse_key_breaking_header(label(id), *key)) return std::move(*refused);
      auto r = flows::connect_key(id, *key);
      if (!r) return key_connector_failure(label(id), r.error());
      return Json{{"connected", true}};
    }
  }
  return std::unexpected(std::string("missing connector id"));
}

Reply disconnect_one(const Call& c, ConnectorId id) {
  if (id == ConnectorId::Claude) return claude_signin::installed().logout();
  if (id == ConnectorId::Google) {
    // No account named removes them all: an account that is there but not
    // text is bad input, never a request to remove every one.
    if (c.params.is_object() && c.params.contains("account") && !c.params["account"].is_string())
      return std::unexpected(std::string("google disconnect needs the account as text"));
    auto r = flows::disconnect_google(c.db, c.identity, c.phone_key, c.desktop_key, string_param(c.params, "account"));
    if (!r) return std::unexpected(app_state::safe_connector_err("Google", r.error()));
  } else if (auto r = disconnect(c.db, c.identity, id, c.phone_key, c.desktop_key); !r) {
    return std::unexpected("disconnect: " + r.error().message());
  }
  return Json{{"disconnected", true}};
}

Reply complete(const Call& c, ConnectorId id) {
  auto code = string_param(c.params, "code");
  if (!code) return std::unexpected(std::string("completeOAuth needs a code"));
  if (id == ConnectorId::Google || id == ConnectorId::Slack) {
    auto state = string_param(c.params, "state");
    if (!state) return std::unexpected(std::string("completeOAuth needs a state"));
    if (id == ConnectorId::Google) {
      auto r = flows::complete_connect_google(c.db, c.identity, c.phone_key, c.desktop_key, *code, *state);
      if (!r) return std::unexpected(app_state::safe_connector_err("Google", r.error()));
      return Json{{"connected", true}, {"account", *r}};
    }
    auto r = flows::complete_connect_slack(c.db, c.identity, c.phone_key, c.desktop_key, *code, *state);
    if (!r) return std::unexpected(app_state::safe_connector_err("Slack", r.error()));
    return Json{{"connected", true}, {"account", *r}};
  }
  if (id == ConnectorId::Claude) return claude_signin::installed().complete_phone_login(*code);
  return std::unexpected(std::string("completeOAuth only applies to Google, Slack or Claude"));
}

}  // namespace

std::expected<Json, std::string> dispatch_connector_rpc(const std::shared_ptr<pair_store::Database>& shared_db,
                                                        const crypto::KeyPair& identity, std::string_view phone_key,
                                                        std::string_view method, const Json& params) {
  pair_store::Database& db = *shared_db;
  const Call call{db, shared_db, identity, phone_key, identity.ed25519_public_b64, params};
  if (method == "connector.list") {
    Json all = Json::array();
    for (const auto& s : list_all(db, phone_key, call.desktop_key)) all.push_back(s.to_json());
    return all;
  }
  const bool known = method == "connector.status" || method == "connector.connect" ||
                     method == "connector.disconnect" || method == "connector.completeOAuth";
  if (!known) return std::unexpected("E_RPC_METHOD_NOT_SUPPORTED:" + std::string(method));
  auto id = read_id(params);
  if (!id) return std::unexpected(id.error());
  if (method == "connector.status") return status_of(db, phone_key, call.desktop_key, *id).to_json();
  if (method == "connector.connect") return connect(call, *id);
  if (method == "connector.disconnect") return disconnect_one(call, *id);
  return complete(call, *id);
}

}  // namespace connectors
