// The card server's read routes, the approval claim, the mode routes and
// uploads. Posting an ask is in post_ask.cpp, the phone's taps in
// hook_ask_action.cpp.
#include "rpc_engine/ask_store/card_upgrade.hpp"
#include "rpc_engine/ask_store/http_parse.hpp"
#include "rpc_engine/ask_store/push_retry.hpp"
#include "rpc_engine/ask_store/server.hpp"
#include "rpc_engine/uploads/uploads.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/queries.hpp"
#include "tivra_ask_store/text.hpp"
#include "tivra_base/tmux_server.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_modes/modes.hpp"

namespace rpc_engine::ask_store::server {

namespace {

namespace store = tivra_ask_store;

constexpr std::int64_t kPendingLimit = 100;
constexpr std::int64_t kResolvedDefault = 100;
constexpr std::int64_t kResolvedCap = 1000;

Response list_reply(const std::vector<AskRecord>& records) {
  Json asks = Json::array();
  for (const auto& r : records) asks.push_back(augmented_envelope(r));
  Json body = Json::object();
  body["ok"] = true;
  body["asks"] = std::move(asks);
  return {200, std::move(body)};
}

// A claim that names its window (with the tag of the tmux server it is on)
// and its folder takes only what was asked from there; a claim by the gate
// key alone keeps the unscoped meaning.
std::optional<store::ClaimScope> claim_scope(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  // A hook whose tab tmux could not name asks after the folder's cards from
  // any window, and takes no approval.
  if (tivra_base::get_bool(body, "window_untold") == std::optional<bool>(true))
    return store::ClaimScope{{}, {}, tivra_base::get_string(body, "work_folder").value_or(""), true};
  auto window = body.find("window");
  if (window == body.end() || !window->is_object()) return std::nullopt;
  auto window_id = tivra_base::get_string(*window, "window_id");
  if (!window_id || window_id->empty()) return std::nullopt;
  return store::ClaimScope{*window_id,
                           tivra_base::tmux_server::tag_of(tivra_base::get_string(*window, "tmux_server").value_or("")),
                           tivra_base::get_string(body, "work_folder").value_or("")};
}

Response mode_reply(const modes::ModeFile& file, std::string_view method, std::string_view body) {
  auto path = modes::mode_path(file.path_variable, file.file_name);
  if (method == "GET") {
    Json reply = Json::object();
    reply["mode"] = modes::get_mode(path, file.allowed, file.default_word);
    return {200, std::move(reply)};
  }
  Json parsed = Json::object();
  if (!body.empty()) {
    if (auto p = tivra_base::parse_json(body)) parsed = std::move(*p);
  }
  std::string value;
  if (parsed.is_object()) {
    if (auto it = parsed.find("value"); it != parsed.end() && it->is_string()) value = it->get<std::string>();
  }
  auto written = modes::set_mode(path, file.allowed, value);
  Json reply = Json::object();
  if (!written) {
    reply["error"] = written.error();
    return {400, std::move(reply)};
  }
  reply["mode"] = *written;
  return {200, std::move(reply)};
}

}  // namespace

Json augmented_envelope(const AskRecord& record) {
  Json env;
  try {
    env = record.to_envelope().to_json();
  } catch (...) {
    env = Json::object();
  }
  if (!env.is_object()) env = Json::object();
  env["blocking"] = record.is_blocking();
  env["prompt_id"] = store::envelope::v1_prompt_id_for_window(record.ask_id);
  return env;
}

Response AskServer::route_with_headers(std::string_view method, std::string_view target,
                                       std::string_view content_type, std::string_view body) const {
  auto path = split_query(target).first;
  if (method == "GET" || method == "POST") {
    if (path == "/reviewer/mode") return mode_reply(modes::REVIEWER_MODE, method, body);
    if (path == "/approval/mode") return mode_reply(modes::APPROVAL_MODE, method, body);
  }
  if (method == "POST" && path == "/upload") {
    auto reply = uploads::handle_upload(content_type, body);
    return {reply.status, std::move(reply.body)};
  }
  return route(method, target, body);
}

Response AskServer::list_pending(const std::map<std::string, std::string>& query) const {
  std::optional<std::int64_t> window;
  if (auto it = query.find("window"); it != query.end() && !it->second.empty()) {
    window = store::text::parse_decimal_i64(it->second);
    if (!window) return failure(400, "bad window");
  }
  auto records = store::list_pending(db_path(), kPendingLimit, window);
  if (!records) return store_failure(records.error());
  const PushHook* hook = push_hook();
  for (const auto& r : *records) {
    decision_card_upgrade::maybe_spawn_decision_card_upgrade(db_path(), r, hook);
    permission_card_upgrade::maybe_spawn_permission_card_upgrade(db_path(), r, hook);
    // A card whose earlier push failed goes out again (in the background:
    // the list never waits for the relay). Floor cards wait for their upgrade.
    bool floor = decision_card_upgrade::is_static_floor_decision_card(r) ||
                 permission_card_upgrade::is_static_floor_permission_card(r);
    if (hook && !floor && push_retry::push_is_due(r)) push_retry::push_in_background(*hook, r);
  }
  return list_reply(*records);
}

Response AskServer::list_resolved(const std::map<std::string, std::string>& query) const {
  std::int64_t limit = kResolvedDefault;
  if (auto it = query.find("limit"); it != query.end() && !it->second.empty()) {
    auto v = store::text::parse_decimal_i64(it->second);
    if (!v || *v <= 0) return failure(400, "bad limit");
    limit = std::min(*v, kResolvedCap);
  }
  auto records = store::list_resolved(db_path(), limit);
  if (!records) return store_failure(records.error());
  return list_reply(*records);
}

Response AskServer::lookup_ask(std::string_view ask_id) const {
  auto got = store::get_ask(db_path(), ask_id);
  if (!got) return store_failure(got.error());
  if (!*got) return failure(404, "not found");
  const AskRecord& r = **got;
  Json body = Json::object();
  body["ok"] = true;
  try {
    body["ask"] = r.to_envelope().to_json();
  } catch (...) {
    body["ask"] = Json::object();
  }
  body["pushed_ts"] = r.pushed_ts ? Json(*r.pushed_ts) : Json(nullptr);
  body["gate_key"] = r.gate_key;
  return {200, std::move(body)};
}

Response AskServer::claim_approval(const Json& body) const {
  std::string key;
  if (body.is_object()) {
    if (auto it = body.find("gate_key"); it != body.end() && it->is_string()) key = it->get<std::string>();
  }
  auto trimmed = tivra_base::utf8::trim(key);
  if (trimmed.empty()) return failure(400, "gate_key required");
  auto outcome = store::claim_approval(db_path(), trimmed, std::nullopt, claim_scope(body));
  if (!outcome) return store_failure(outcome.error());
  Json reply = Json::object();
  reply["ok"] = true;
  reply["verdict"] = std::string(outcome->verdict());
  if (outcome->kind != store::ClaimOutcome::Kind::None) reply["ask_id"] = outcome->ask_id;
  // The owner declined this call before: only the owner answers it again.
  if (outcome->declined_earlier) reply["declined_earlier"] = true;
  // The card still waiting is named to the agent by its headline.
  if (outcome->kind == store::ClaimOutcome::Kind::Pending) {
    if (auto waiting = store::get_ask(db_path(), outcome->ask_id); waiting && *waiting) {
      if (auto headline = store::json_fields::string_member((*waiting)->fields, "headline"))
        reply["headline"] = *headline;
    }
  }
  return {200, std::move(reply)};
}

}  // namespace rpc_engine::ask_store::server
