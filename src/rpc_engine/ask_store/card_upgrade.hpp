#pragma once
// Card upgrades in the background: a new ask whose card carries only the
// fixed floor prose is rewritten by the card writers (through the agent's
// program, minutes at worst), stored, and only then pushed. Two families
// share the shape: decision cards (the agent's multiple-choice questions)
// and permission cards (written for a gated tool call).
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "rpc_engine/ask_store/server.hpp"
#include "tivra_approval_contract/card.hpp"

namespace rpc_engine::ask_store {

// Ask ids whose upgrade is queued or running, per family.
struct InflightSet {
  std::mutex mutex;
  std::set<std::string> ids;
  bool contains(const std::string& id) {
    std::lock_guard lk(mutex);
    return ids.contains(id);
  }
};

namespace decision_card_upgrade {

extern InflightSet UPGRADE_INFLIGHT;
inline constexpr const char* kThreadName = "tivra-decision-card-upgrade";
inline constexpr const char* kDisableVariable = "TIVRA_DECISION_CARD_UPGRADE_DISABLE";

bool is_static_floor_decision_card(const server::AskRecord& record);
tivra_approval_contract::DecisionCardInput writer_input(const server::AskRecord& record);
bool upgrade_decision_card_in_place_live(const std::filesystem::path& db_path, const std::string& ask_id);
// True: the caller must not push now (an upgrade is queued or running, or
// upgrades are switched off). False: no upgrade, push at once; so it is
// for every card once the program was uninstalled.
bool maybe_spawn_decision_card_upgrade(const std::filesystem::path& db_path, const server::AskRecord& record,
                                       const server::PushHook* push_hook);

// Shared by both families.
tivra_base::Json apply_upgraded_prose(const tivra_base::Json& fields, const tivra_approval_contract::CardContent& content);
// Pushes the stored card when it is still pending and may be pushed.
void fire_card_push(const std::filesystem::path& db_path, const std::string& ask_id, const server::PushHook* push_hook);

}  // namespace decision_card_upgrade

namespace permission_card_upgrade {

extern InflightSet UPGRADE_INFLIGHT;
inline constexpr const char* kThreadName = "tivra-permission-card-upgrade";
inline constexpr const char* kDisableVariable = "TIVRA_PERMISSION_CARD_UPGRADE_DISABLE";

bool is_static_floor_permission_card(const server::AskRecord& record);
tivra_approval_contract::PermissionCardInput permission_input(const server::AskRecord& record);
bool upgrade_permission_card_in_place_live(const std::filesystem::path& db_path, const std::string& ask_id);
bool maybe_spawn_permission_card_upgrade(const std::filesystem::path& db_path, const server::AskRecord& record,
                                         const server::PushHook* push_hook);

}  // namespace permission_card_upgrade

}  // namespace rpc_engine::ask_store
