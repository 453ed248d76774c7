#include "rpc_engine/ask_store/card_upgrade.hpp"

#include <cstdlib>

#include "rpc_engine/ask_store/upgrade_pool.hpp"
#include "supervision/uninstalled.hpp"
#include "tivra_approval_decision_card_writer/decision_card_writer.hpp"
#include "tivra_approval_permission_card_writer/permission_card_writer.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_card_prose/prose.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::ask_store {

namespace {

using server::AskRecord;
using server::PushHook;
using tivra_ask_store::json_fields::string_member;
namespace prose = tivra_card_prose::prose;

std::string string_or_empty(const tivra_base::Json& fields, std::string_view key) {
  return string_member(fields, key).value_or("");
}

bool upgraded_already(const tivra_base::Json& fields) {
  auto it = fields.find("decision_card_upgraded");
  return it != fields.end() && it->is_boolean() && it->get<bool>();
}

bool pending_object(const AskRecord& r) { return r.state == "pending" && r.fields.is_object(); }

bool headline_names_place(const tivra_base::Json& fields) {
  auto it = fields.find("headline_names_place");
  return it != fields.end() && it->is_boolean() && it->get<bool>() && !string_or_empty(fields, "headline").empty();
}

// The start of either family's upgrade: the in-flight set keeps one job per
// ask; the job runs on the bounded upgrade pool.
bool maybe_spawn(InflightSet& inflight, const char* disable_variable, const char* thread_name, bool is_floor,
                 const std::filesystem::path& db_path, const AskRecord& record, const PushHook* push_hook,
                 bool (*upgrade)(const std::filesystem::path&, const std::string&)) {
  // After uninstall no agent runs for us (the writers' scratch folder would
  // also bring back the removed data folder): the floor card stays.
  if (supervision::uninstalled()) return false;
  if (std::getenv(disable_variable) != nullptr) return true;
  if (!is_floor) return false;
  {
    std::lock_guard lk(inflight.mutex);
    if (inflight.ids.contains(record.ask_id)) return true;
    inflight.ids.insert(record.ask_id);
  }
  std::optional<PushHook> hook;
  if (push_hook) hook = *push_hook;
  auto job = [&inflight, db_path, ask_id = record.ask_id, hook = std::move(hook), upgrade]() {
    struct Leave {  // the id leaves the set however the job ends
      InflightSet& set;
      const std::string& id;
      ~Leave() {
        std::lock_guard lk(set.mutex);
        set.ids.erase(id);
      }
    } leave{inflight, ask_id};
    if (upgrade(db_path, ask_id)) decision_card_upgrade::fire_card_push(db_path, ask_id, hook ? &*hook : nullptr);
  };
  if (!upgrade_pool::submit(thread_name, std::move(job))) {
    std::lock_guard lk(inflight.mutex);
    inflight.ids.erase(record.ask_id);
    return false;
  }
  return true;
}

// Re-reads the ask, checks it is still a floor card of the family, writes
// the prose and stores it behind the store's guard.
template <typename IsFloor, typename Investigate>
bool upgrade_in_place(const std::filesystem::path& db_path, const std::string& ask_id, IsFloor is_floor,
                      Investigate investigate) {
  auto got = tivra_ask_store::get_ask(db_path, ask_id);
  if (!got || !*got) return false;
  const AskRecord& record = **got;
  if (!is_floor(record)) return false;
  tivra_approval_contract::CardContent content = investigate(record);
  auto fields = decision_card_upgrade::apply_upgraded_prose(record.fields, content);
  auto stored = tivra_ask_store::upgrade_card_fields(db_path, ask_id, fields);
  return stored && *stored;
}

}  // namespace

namespace decision_card_upgrade {

InflightSet UPGRADE_INFLIGHT;

bool is_static_floor_decision_card(const AskRecord& record) {
  if (!pending_object(record)) return false;
  const auto& f = record.fields;
  if (string_member(f, "tool") != std::optional<std::string>("AskUserQuestion")) return false;
  if (upgraded_already(f)) return false;
  auto headline = string_member(f, "headline");
  auto work_context = string_member(f, "work_context");
  if (!headline || headline->empty() || !work_context || work_context->empty()) return false;
  return *work_context == prose::menu_card_prose(*headline).work_context;
}

tivra_approval_contract::DecisionCardInput writer_input(const AskRecord& record) {
  tivra_approval_contract::DecisionCardInput input;
  input.question = string_or_empty(record.fields, "headline");
  if (record.fields.is_object()) {
    if (auto it = record.fields.find("options"); it != record.fields.end() && it->is_array()) {
      for (const auto& option : *it)
        if (auto label = string_member(option, "label")) input.options.push_back(*label);
    }
  }
  return input;
}

bool upgrade_decision_card_in_place_live(const std::filesystem::path& db_path, const std::string& ask_id) {
  return upgrade_in_place(db_path, ask_id, is_static_floor_decision_card, [](const AskRecord& r) {
    return tivra_approval_decision_card_writer::DecisionCardWriterService{}.investigate(
        writer_input(r), string_or_empty(r.fields, "action_cwd"));
  });
}

bool maybe_spawn_decision_card_upgrade(const std::filesystem::path& db_path, const AskRecord& record,
                                       const PushHook* push_hook) {
  return maybe_spawn(UPGRADE_INFLIGHT, kDisableVariable, kThreadName, is_static_floor_decision_card(record), db_path,
                     record, push_hook, upgrade_decision_card_in_place_live);
}

tivra_base::Json apply_upgraded_prose(const tivra_base::Json& fields,
                                      const tivra_approval_contract::CardContent& content) {
  tivra_base::Json out = fields.is_object() ? fields : tivra_base::Json::object();
  out["headline"] = content.headline;
  out["work_context"] = content.work_context;
  out["why_gated"] = content.why_gated;
  std::string other_side = content.the_other_side;
  auto recommendation = tivra_base::utf8::trim(content.recommendation);
  if (!recommendation.empty()) {
    if (!tivra_base::utf8::trim(other_side).empty()) other_side += "\n\n";
    other_side += "Recommendation: " + std::string(recommendation);
  }
  out["the_other_side"] = other_side;
  out["recommendation"] = content.recommendation;
  out["decision_card_upgraded"] = true;
  return out;
}

void fire_card_push(const std::filesystem::path& db_path, const std::string& ask_id, const PushHook* push_hook) {
  if (!push_hook) return;
  auto got = tivra_ask_store::get_ask(db_path, ask_id);
  if (!got || !*got) return;
  const AskRecord& record = **got;
  if (record.state != "pending") return;
  if (record.fields.is_object()) {
    auto it = record.fields.find("no_push");
    if (it != record.fields.end() && it->is_boolean() && it->get<bool>()) return;
  }
  (*push_hook)(record);
}

}  // namespace decision_card_upgrade

namespace permission_card_upgrade {

InflightSet UPGRADE_INFLIGHT;

bool is_static_floor_permission_card(const AskRecord& record) {
  if (!pending_object(record)) return false;
  const auto& f = record.fields;
  if (string_member(f, "tool") != std::optional<std::string>("tivra_card")) return false;
  if (upgraded_already(f)) return false;
  auto action = string_member(f, "investigator_resolved_action");
  auto work_context = string_member(f, "work_context");
  if (!action || action->empty() || !work_context || work_context->empty()) return false;
  std::string stakes = std::string(tivra_base::utf8::trim(string_or_empty(f, "investigator_stakes")));
  auto floor = prose::substantive_fallback_prose(tivra_base::utf8::trim(*action), "", stakes);
  return *work_context == floor.work_context;
}

tivra_approval_contract::PermissionCardInput permission_input(const AskRecord& record) {
  const auto& f = record.fields;
  return {string_or_empty(f, "investigator_resolved_action"), string_or_empty(f, "investigator_stakes"),
          string_or_empty(f, "investigator_reviewer_findings"), string_or_empty(f, "investigator_user_goal"),
          string_or_empty(f, "investigator_recent_why")};
}

bool upgrade_permission_card_in_place_live(const std::filesystem::path& db_path, const std::string& ask_id) {
  return upgrade_in_place(db_path, ask_id, is_static_floor_permission_card, [](const AskRecord& r) {
    std::optional<std::string> command = string_member(r.fields, "investigator_command");
    if (command && command->empty()) command.reset();
    auto content = tivra_approval_permission_card_writer::PermissionCardWriterService{}.investigate(
        permission_input(r), string_or_empty(r.fields, "action_cwd"), command);
    // The writer names no folder: where the gate's headline says a file
    // lands ("in ~/.ssh"), the card and its push keep saying it.
    if (headline_names_place(r.fields)) content.headline = string_or_empty(r.fields, "headline");
    return content;
  });
}

bool maybe_spawn_permission_card_upgrade(const std::filesystem::path& db_path, const AskRecord& record,
                                         const PushHook* push_hook) {
  return maybe_spawn(UPGRADE_INFLIGHT, kDisableVariable, kThreadName, is_static_floor_permission_card(record), db_path,
                     record, push_hook, upgrade_permission_card_in_place_live);
}

}  // namespace permission_card_upgrade

}  // namespace rpc_engine::ask_store
