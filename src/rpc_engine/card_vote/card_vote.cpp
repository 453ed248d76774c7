#include "rpc_engine/card_vote/card_vote.hpp"

#include <optional>
#include <string>

#include "tivra_base/utf8.hpp"
#include "tivra_card_prose/datasets.hpp"

namespace rpc_engine {
namespace {

using tivra_base::Json;

const Json* member(const Json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> optional_text(const Json& params, const char* key) {
  const Json* value = member(params, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::expected<Json, RpcError> card_vote(const Json& params) {
  const Json* decision = member(params, "decision_id");
  if (!decision || !decision->is_string() || tivra_base::utf8::trim(decision->get_ref<const std::string&>()).empty())
    return std::unexpected(RpcError::bad_request("card.vote needs a decision_id"));
  const Json* vote = member(params, "vote");
  if (!vote || !vote->is_string()) return std::unexpected(RpcError::bad_request("card.vote needs a vote"));
  const std::string& vote_text = vote->get_ref<const std::string&>();
  const bool down = tivra_base::utf8::iequals_ascii(vote_text, "down");
  if (!down && !tivra_base::utf8::iequals_ascii(vote_text, "up"))
    return std::unexpected(RpcError::bad_request(R"(vote must be "up" or "down")"));
  const Json* share = member(params, "share");
  if (!share || !share->is_boolean()) return std::unexpected(RpcError::bad_request("card.vote needs a share flag"));

  // The decision id and the vote are recorded exactly as the phone sent them.
  const bool recorded = tivra_card_prose::prose::append_feedback_record(
      std::nullopt, decision->get_ref<const std::string&>(), vote_text, share->get<bool>(),
      optional_text(params, "action"), optional_text(params, "context"));

  Json out = Json::object();
  out["ok"] = true;
  out["recorded"] = recorded;
  out["regression_candidate"] = down;
  return out;
}

}  // namespace rpc_engine
