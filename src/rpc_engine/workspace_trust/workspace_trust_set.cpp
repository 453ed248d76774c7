// The phone method "workspace.trust": the user marks a folder as trusted.
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_ask_store/envelope.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::workspace_trust {

std::expected<Json, RpcError> workspace_trust_set(const Json& params) {
  auto path = tivra_base::get_string(params, "path");
  if (!path || tivra_ask_store::envelope::is_blank(*path)) return std::unexpected(RpcError::bad_request("missing 'path'"));
  // The phone's path is text: one that is not (or holds a NUL) names no folder.
  auto resolved = tivra_base::utf8::is_path_text(*path) ? realpath(*path) : std::nullopt;
  if (!resolved || !std::filesystem::path(*resolved).is_absolute())
    return std::unexpected(RpcError::bad_request("invalid path: " + tivra_base::dump_compact(Json(*path))));
  if (!tag(*resolved, "trusted", "confirmed"))
    return std::unexpected(RpcError::internal("Couldn't save the trust setting on your " TIVRA_COMPUTER "."));
  Json reply = Json::object();
  reply["ok"] = true;
  reply["path"] = *resolved;
  reply["trust"] = "trusted";
  return reply;
}

}  // namespace rpc_engine::workspace_trust
