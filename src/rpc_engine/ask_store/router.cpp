// The card server's route table for requests that carry no headers of
// interest. The loopback transport adds its own first step in front of it.
#include "rpc_engine/ask_store/http_parse.hpp"
#include "rpc_engine/ask_store/server.hpp"

namespace rpc_engine::ask_store::server {

namespace {
constexpr std::string_view kHookAskActionPrefix = "/internal/hook-ask-action/";
}

Response AskServer::route(std::string_view method, std::string_view target, std::string_view body) const {
  // A body that is empty or not JSON counts as an empty object.
  Json parsed = Json::object();
  if (!body.empty()) {
    if (auto p = tivra_base::parse_json(body)) parsed = std::move(*p);
  }
  auto [path, query] = split_query(target);
  if (method == "GET") {
    if (path == "/health") {
      Json body = Json::object();
      body["ok"] = true;
      body["brain"] = "keln-ask-store";
      return {200, std::move(body)};
    }
    if (path == "/asks/pending") return list_pending(query);
    if (path == "/asks/resolved") return list_resolved(query);
    if (path.starts_with("/ask/")) return lookup_ask(std::string_view(path).substr(5));
  } else if (method == "POST") {
    if (path == "/ask/claim-approval") return claim_approval(parsed);
    if (path == "/ask") return post_ask(parsed);
    if (path.starts_with(kHookAskActionPrefix)) return hook_ask_action(path);
  }
  return failure(404, "not found");
}

}  // namespace rpc_engine::ask_store::server
