// The phone's answer to a blocking card: find the pending ask the tap names
// by its prompt id, record the answer once, withdraw the card, and tell the
// phone what happened (answered now, already answered, conflict, stale).
#include <vector>

#include "rpc_engine/ask_store/server.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/prompt_lookup.hpp"
#include "tivra_ask_store/text.hpp"

namespace rpc_engine::ask_store::server {

namespace {

namespace store = tivra_ask_store;
using store::json_fields::array_member;
using store::json_fields::i64_member;
using store::json_fields::string_member;

constexpr std::size_t kPrefixLength = 26;  // "/internal/hook-ask-action/"
constexpr std::string_view kAnsweredBy = "vek";

std::vector<std::string_view> split_segments(std::string_view rest) {
  std::vector<std::string_view> out;
  while (true) {
    auto slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

Response answered_now(const std::string& action, std::int64_t option, const std::string& ask_id) {
  Json b = Json::object();
  b["ok"] = true;
  b["action"] = action;
  b["option"] = option;
  b["ask_id"] = ask_id;
  return {200, std::move(b)};
}

Response already_answered(const std::string& action, std::int64_t option, const std::string& ask_id) {
  Json b = Json::object();
  b["ok"] = true;
  b["already_answered"] = true;
  b["action"] = action;
  b["option"] = option;
  b["ask_id"] = ask_id;
  return {200, std::move(b)};
}

Response conflict() {
  Json b = Json::object();
  b["ok"] = false;
  b["error"] = "already answered with a different action";
  b["reason"] = "conflict";
  return {409, std::move(b)};
}

Response stale() {
  Json b = Json::object();
  b["ok"] = false;
  b["error"] = "stale";
  b["reason"] = "stale";
  return {409, std::move(b)};
}

Response discussed(const std::string& ask_id, bool already) {
  Json b = Json::object();
  b["ok"] = true;
  if (already) b["already_resolved"] = true;
  b["action"] = "discuss";
  b["ask_id"] = ask_id;
  return {200, std::move(b)};
}

}  // namespace

std::optional<std::int64_t> parse_option_action(std::string_view action) {
  constexpr std::string_view kPrefix = "option:";
  if (!action.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = action.substr(kPrefix.size());
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  auto n = store::text::parse_decimal_i64(digits);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

bool option_number_exists(const AskRecord& record, std::int64_t number) {
  const Json* options = array_member(record.fields, "options");
  if (!options) return false;
  for (const Json& item : *options)
    if (i64_member(item, "number") == number) return true;
  return false;
}

std::optional<std::int64_t> blocking_option_for_action(const AskRecord& record, std::string_view action) {
  std::string_view wanted = action == "accept" ? "approve" : "deny";
  const Json* options = array_member(record.fields, "options");
  if (!options) return std::nullopt;
  for (const Json& item : *options) {
    auto role = string_member(item, "role");
    auto number = i64_member(item, "number");
    if (role && *role == wanted && number) return number;
  }
  return std::nullopt;
}

store::StoreResult<std::optional<AskRecord>> AskServer::find_blocking_tap(std::int64_t prompt_id) const {
  return store::find_pending_blocking_by_prompt(db_path(), prompt_id);
}

Response AskServer::hook_ask_action(std::string_view path) const {
  if (path.size() < kPrefixLength) return failure(404, "not found");
  auto segments = split_segments(path.substr(kPrefixLength));
  if (segments.size() != 3) return failure(404, "not found");
  if (!store::text::parse_decimal_i64(segments[0])) return failure(404, "not found");
  auto prompt_id = store::text::parse_decimal_i64(segments[1]);
  if (!prompt_id) return failure(404, "not found");
  std::string action = store::text::unicode_lower(segments[2]);
  auto option_action = parse_option_action(action);

  // Whatever the action, a store failure while looking for the ask is
  // reported as one: "stale" or "already resolved" would have the phone drop
  // a card whose ask may still wait.
  if (action == "discuss") {
    auto found = find_blocking_tap(*prompt_id);
    if (!found) return store_failure(found.error());
    // No pending ask has this id: the tap resolved nothing, as for accept.
    if (!*found) return stale();
    const std::string& ask_id = (*found)->ask_id;
    auto changed = store::mark_resolved_no_answer(db_path(), ask_id);
    if (!changed) return store_failure(changed.error());
    if (!*changed) return discussed(ask_id, true);
    fire_clear(ask_id);
    return discussed(ask_id, false);
  }

  if (action != "accept" && action != "reject" && !option_action) return failure(400, "unknown action");

  auto found = find_blocking_tap(*prompt_id);
  if (!found) return store_failure(found.error());
  auto& pending = *found;
  if (!pending) {
    auto answered = store::find_answered_blocking_by_prompt(db_path(), *prompt_id);
    if (!answered) return store_failure(answered.error());
    if (!*answered) return stale();
    const AskRecord& r = **answered;
    auto wanted = option_action ? option_action : blocking_option_for_action(r, action);
    if (wanted && r.answered_option == wanted) return already_answered(action, *wanted, r.ask_id);
    return conflict();
  }

  std::int64_t option = 0;
  if (option_action) {
    if (!option_number_exists(*pending, *option_action))
      return failure(400, "unknown option: " + std::to_string(*option_action));
    option = *option_action;
  } else {
    auto fitting = blocking_option_for_action(*pending, action);
    if (!fitting) return failure(500, "no matching option role");
    option = *fitting;
  }

  auto changed = store::mark_answered(db_path(), pending->ask_id, option, kAnsweredBy);
  if (!changed) return store_failure(changed.error());
  if (*changed) {
    fire_clear(pending->ask_id);
    if (const AnswerHook* told = answer_hook()) (*told)(*pending, option);
    return answered_now(action, option, pending->ask_id);
  }

  // Another answer landed between finding the ask and marking it.
  auto again = store::get_ask(db_path(), pending->ask_id);
  if (again && *again && (*again)->state == "answered") {
    if ((*again)->answered_option == option) return already_answered(action, option, pending->ask_id);
    return conflict();
  }
  return stale();
}

}  // namespace rpc_engine::ask_store::server
