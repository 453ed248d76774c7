// The phone method "workspace.trust": the user marks a folder as trusted.
#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_ask_store/envelope.hpp"
#include "tivra_base/computer_word.hpp"

namespace rpc_engine::workspace_trust {

std::expected<Json, RpcError> workspace_trust_set(const Json& params) {
  auto path = tivra_base::get_string(params, "path");
  if (!path || tivra_ask_store::envelope::is_blank(*path)) return std::unexpected(RpcError::bad_request("missing 'path'"));
  auto resolved = realpath(*path);
  if (!resolved || !std::filesystem::path(*resolved).is_absolute()) {
    std::string shown = "\"";
    for (char c : *path) {
      if (c == '"' || c == '\\') shown.push_back('\\');
      shown.push_back(c);
    }
    shown.push_back('"');
    return std::unexpected(RpcError::bad_request("invalid path: " + shown));
  }
  if (!tag(*resolved, "trusted", "confirmed"))
    return std::unexpected(RpcError::internal("Couldn't save the trust setting on your " TIVRA_COMPUTER "."));
  Json reply = Json::object();
  reply["ok"] = true;
  reply["path"] = *resolved;
  reply["trust"] = "trusted";
  return reply;
}

}  // namespace rpc_engine::workspace_trust
