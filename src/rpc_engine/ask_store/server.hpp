#pragma once
// The card server value: one ask database and two optional hooks through
// which it reaches the phone. Cheap to copy (shared, immutable state), safe
// to use from any number of threads. Every route is a plain synchronous
// function giving a status and a JSON body; the loopback transport renders
// it, in-process callers (the phone's ask methods) read it directly.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tivra_ask_store/connections.hpp"
#include "tivra_ask_store/record.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/json.hpp"

namespace rpc_engine::ask_store::server {

using tivra_ask_store::AskRecord;
using tivra_ask_store::StoreError;
using tivra_base::Json;

// Pushes the card of an ask; true when it was pushed.
using PushHook = std::function<bool(const AskRecord&)>;
// Withdraws the card of an ask from the phone.
using ClearHook = std::function<void(const AskRecord&)>;
// Told of an ask a tap has just answered (the ask as it was found pending)
// and the option chosen, once the answer is stored. It must return at once:
// the routes' threads are the card server's.
using AnswerHook = std::function<void(const AskRecord&, std::int64_t option)>;

struct Response {
  std::uint16_t status = 200;
  Json body;
  bool operator==(const Response&) const = default;
};

// {"ok": false, "error": text}
Response failure(std::uint16_t status, std::string_view error);
// 503 {"ok": false, "error": "store error: …"}
Response store_failure(const StoreError& error);

class AskServer {
 public:
  // Prepares the database (init_db); no hooks. Spelled `create` because
  // `new` is taken.
  static std::expected<AskServer, StoreError> create(std::filesystem::path db_path);
  static std::expected<AskServer, StoreError> with_push_and_clear(std::filesystem::path db_path, PushHook push,
                                                                  ClearHook clear);
  static std::expected<AskServer, StoreError> with_hooks(std::filesystem::path db_path, PushHook push, ClearHook clear,
                                                         AnswerHook answered);

  const std::filesystem::path& db_path() const { return state_->db_path; }
  const PushHook* push_hook() const { return state_->push ? &state_->push : nullptr; }
  const ClearHook* clear_hook() const { return state_->clear ? &state_->clear : nullptr; }
  const AnswerHook* answer_hook() const { return state_->answered ? &state_->answered : nullptr; }

  // The router for in-process callers: method, target (path and optional
  // query) and body bytes.
  Response route(std::string_view method, std::string_view target, std::string_view body) const;

  // The transport's first routing step: the mode routes and uploads (which
  // need the content type), then route().
  Response route_with_headers(std::string_view method, std::string_view target, std::string_view content_type,
                              std::string_view body) const;

  // GET /asks/pending (query "window"), GET /asks/resolved (query "limit"),
  // GET /ask/<id>, POST /ask/claim-approval, POST /ask.
  Response list_pending(const std::map<std::string, std::string>& query) const;
  Response list_resolved(const std::map<std::string, std::string>& query) const;
  Response lookup_ask(std::string_view ask_id) const;
  Response claim_approval(const Json& body) const;
  Response post_ask(const Json& body) const;

  // POST /internal/hook-ask-action/<window>/<prompt id>/<action>
  Response hook_ask_action(std::string_view path) const;

  // The newest pending blocking ask whose prompt id matches, among all of
  // them.
  tivra_ask_store::StoreResult<std::optional<AskRecord>> find_blocking_tap(std::int64_t prompt_id) const;

  // Calls the clear hook with the stored ask, when there is a hook and the ask.
  void fire_clear(std::string_view ask_id) const;

 private:
  struct State {
    std::filesystem::path db_path;
    PushHook push;
    ClearHook clear;
    AnswerHook answered;
    // The server answers many requests a second: its threads keep their
    // connections to the store for as long as the server lives.
    std::shared_ptr<tivra_ask_store::KeepOpen> keep_open;
  };
  explicit AskServer(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};


// The ask's envelope with "blocking" and "prompt_id" added at the end.
Json augmented_envelope(const AskRecord& record);

// Sets `key` to `text` unless the map already holds a non-blank string
// there; a blank `text` changes nothing.
void set_if_blank(Json& fields, std::string_view key, std::string_view text);

// "option:<digits>" with a value > 0 that fits 64 bits.
std::optional<std::int64_t> parse_option_action(std::string_view action);
// Whether the ask's options hold an integer number equal to `number`.
bool option_number_exists(const AskRecord& record, std::int64_t number);
// The number of the first option whose stored role fits the action
// ("approve" for "accept", "deny" otherwise).
std::optional<std::int64_t> blocking_option_for_action(const AskRecord& record, std::string_view action);

}  // namespace rpc_engine::ask_store::server
