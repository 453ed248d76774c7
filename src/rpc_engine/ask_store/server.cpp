#include "rpc_engine/ask_store/server.hpp"

namespace rpc_engine::ask_store::server {

Response failure(std::uint16_t status, std::string_view error) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = std::string(error);
  return Response{status, std::move(body)};
}

Response store_failure(const StoreError& error) { return failure(503, "store error: " + error.message()); }

std::expected<AskServer, StoreError> AskServer::create(std::filesystem::path db_path) {
  return with_push_and_clear(std::move(db_path), nullptr, nullptr);
}

std::expected<AskServer, StoreError> AskServer::with_push_and_clear(std::filesystem::path db_path, PushHook push,
                                                                    ClearHook clear) {
  return with_hooks(std::move(db_path), std::move(push), std::move(clear), nullptr);
}

std::expected<AskServer, StoreError> AskServer::with_hooks(std::filesystem::path db_path, PushHook push, ClearHook clear,
                                                           AnswerHook answered) {
  if (auto ready = tivra_ask_store::init_db(db_path); !ready) return std::unexpected(ready.error());
  auto keep_open = tivra_ask_store::KeepOpen::for_path(db_path);
  if (!keep_open) return std::unexpected(keep_open.error());
  return AskServer(std::make_shared<const State>(
      State{std::move(db_path), std::move(push), std::move(clear), std::move(answered), std::move(*keep_open)}));
}

void AskServer::fire_clear(std::string_view ask_id) const {
  const ClearHook* hook = clear_hook();
  if (!hook) return;
  auto record = tivra_ask_store::get_ask(db_path(), ask_id);
  if (record && *record) (*hook)(**record);
}

}  // namespace rpc_engine::ask_store::server
