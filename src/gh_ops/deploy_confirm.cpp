#include "gh_ops/deploy_confirm.hpp"

#include <fmt/format.h>

#include "app_state/pair_commands.hpp"
#include "app_state/push_target.hpp"
#include "rpc_engine/persist/card_hooks.hpp"
#include "tivra_ask_store/json_fields.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_vocab/time.hpp"

namespace gh_ops::deploy_confirm {
namespace {

using tivra_ask_store::json_fields::string_member;
using Json = tivra_base::Json;

// What the phone is told when an approved card pins no push that can be
// checked against its review, and so pushes nothing: in general, and for a
// card an earlier version made before a push was checked so.
constexpr std::string_view kUncheckableText =
    "The approved push could not be checked against its review; nothing was pushed. Deploy again to review it anew.";
constexpr std::string_view kBeforeAddressCheckText =
    "This card was made by an earlier version of Tivra, before a push was checked to go where its remote pointed "
    "when reviewed; nothing was pushed. Deploy again to review it anew.";
constexpr std::string_view kBeforeRemoteCheckText =
    "This card was made by an earlier version of Tivra, before a new branch's push was checked against what the "
    "remote had when reviewed; nothing was pushed. Deploy again to review it anew.";

constexpr std::int64_t kPushOption = 1;
constexpr std::int64_t kKeepOption = 2;

std::string short_commit(const std::string& commit) { return commit.substr(0, 12); }

Json pinned_json(const deploy::ReviewedPush& push) {
  Json j = Json::object();
  j["repo"] = push.repo.string();
  j["remote"] = push.remote;
  j["branch"] = push.branch;
  j["commit"] = push.commit;
  j["base"] = push.base;
  j["addresses"] = push.addresses;
  j["address_pin"] = push.address_pin;
  j["boundary"] = push.boundary;
  return j;
}

}  // namespace

std::expected<std::string, std::string> post_card(const std::filesystem::path& db_path,
                                                  const deploy::AwaitingApproval& awaiting,
                                                  const app_state::PushTarget& target) {
  const deploy::ReviewedPush& push = awaiting.push;
  const std::string where = push.remote + "/" + push.branch;
  Json fields = Json::object();
  fields["headline"] = awaiting.reviewed ? "Push to GitHub (reviewer approved \u2014 tap to push)"
                                         : "Push to GitHub (too large to review \u2014 tap to push)";
  fields["work_context"] = fmt::format("Push commit {} of {} to {} at {}.", short_commit(push.commit),
                                       push.repo.string(), where, deploy::addresses_of(push));
  std::string why = awaiting.reviewed
                        ? fmt::format("{} of {} reviewer(s) approved. Nothing pushed yet \u2014 confirm to push.",
                                      awaiting.approve_count, awaiting.total_reviewers)
                        : std::string("No reviewer was asked: they could not read it whole. Nothing pushed yet "
                                      "\u2014 confirm to push.");
  if (!awaiting.held_for.empty()) why += " " + awaiting.held_for;
  fields["why_gated"] = std::move(why);
  fields["the_other_side"] = "Don't push leaves " + where + " as it is.";
  fields["command_preview"] = deploy::push_preview(push);
  fields["description"] = awaiting.synthesis;
  fields["tool"] = "Bash";
  fields["risk_class"] = "external";
  fields["producer"] = std::string(kSource);
  fields["options"] = Json::array({Json{{"number", kPushOption}, {"label", "Push"}, {"role", "approve"}},
                                   Json{{"number", kKeepOption}, {"label", "Don't push"}, {"role", "deny"}}});
  fields["deploy"] = pinned_json(push);
  const std::string gate_key = "deploy:" + push.repo.string() + ":" + where + "@" + push.commit + "#" + push.address_pin;
  if (auto ready = tivra_ask_store::init_db(db_path); !ready) return std::unexpected(ready.error().message());
  auto made = tivra_ask_store::create_ask(db_path, kSource, "detached", "@detached", -1, gate_key, fields,
                                          tivra_vocab::now_iso(), true, {}, push.repo.string());
  if (!made) return std::unexpected(made.error().message());
  if (made->created) {
    rpc_engine::persist::CardHookOptions options;
    options.read_target = [target] { return target; };
    rpc_engine::persist::card_push_hook(db_path, std::move(options))(made->record);
  }
  return made->record.ask_id;
}

std::expected<deploy::ReviewedPush, std::string> reviewed_push_of(const tivra_ask_store::AskRecord& ask) {
  if (ask.source != kSource || !ask.fields.is_object()) return std::unexpected(std::string(kUncheckableText));
  auto it = ask.fields.find("deploy");
  if (it == ask.fields.end() || !it->is_object()) return std::unexpected(std::string(kUncheckableText));
  const Json& pinned = *it;
  auto repo = string_member(pinned, "repo");
  auto remote = string_member(pinned, "remote");
  auto branch = string_member(pinned, "branch");
  auto commit = string_member(pinned, "commit");
  auto base = string_member(pinned, "base");
  if (!repo || !remote || !branch || !commit || !base) return std::unexpected(std::string(kUncheckableText));
  // A card stored by a version that pinned no address has no
  // "address_pin" at all (this one always stores the digest): where its
  // remote pointed when it was reviewed is unknown, which says nothing of
  // where it points now.
  if (!pinned.contains("address_pin")) return std::unexpected(std::string(kBeforeAddressCheckText));
  deploy::ReviewedPush push{*repo, *remote, *branch, *commit, *base, {}, {}};
  push.address_pin = string_member(pinned, "address_pin").value_or("");
  if (push.address_pin.empty()) return std::unexpected(std::string(kUncheckableText));
  if (auto it = pinned.find("addresses"); it != pinned.end() && it->is_array())
    for (const auto& address : *it)
      if (address.is_string()) push.addresses.push_back(address.get<std::string>());
  // A card for a branch the remote lacked that pins no boundary was
  // reviewed from this repository's own notes of what the remote had,
  // which could hide commits the push carries: it pushes nothing.
  auto boundary = pinned.find("boundary");
  if (boundary == pinned.end() || !boundary->is_array()) {
    if (push.base.empty()) return std::unexpected(std::string(kBeforeRemoteCheckText));
  } else {
    for (const auto& commit : *boundary)
      if (commit.is_string()) push.boundary.push_back(commit.get<std::string>());
  }
  return push;
}

void on_answered(const tivra_ask_store::AskRecord& ask, std::int64_t option) {
  if (option != kPushOption || ask.source != kSource) return;
  auto push = reviewed_push_of(ask);
  if (!push) {
    tivra_base::logf("[tivra-deploy] approved push of ask {} not started: {}", tivra_base::clip_log_text(ask.ask_id),
                     push.error());
    app_state::fire_approval_push(app_state::current_push_target(), push_approval::PushVerdict::Changes,
                                  "Push to GitHub failed", std::nullopt, push.error());
    return;
  }
  try {
    tivra_base::start_detached_thread("tivra-deploy-ok", [push = *push] { (void)push_approved(push); });
  } catch (const std::exception& e) {
    tivra_base::logf("[tivra-deploy] approved push of {} not started: {}", short_commit(push->commit), e.what());
    app_state::fire_approval_push(app_state::current_push_target(), push_approval::PushVerdict::Changes,
                                  "Push to GitHub failed", std::nullopt,
                                  "The approved push could not start; nothing was pushed.");
  }
}

std::expected<std::string, deploy::DeployError> push_approved(const deploy::ReviewedPush& push) {
  const std::string where = push.remote + "/" + push.branch;
  auto pushed = deploy::push_reviewed(push);
  if (pushed) {
    tivra_base::logf("[tivra-deploy] approved push of {} to {} done", short_commit(push.commit), where);
    app_state::fire_approval_push(app_state::current_push_target(), push_approval::PushVerdict::Approve,
                                  "Push to GitHub (approved)", std::nullopt, fmt::format("Pushed {} to {} at {}.", short_commit(push.commit), where, deploy::addresses_of(push)));
  } else {
    tivra_base::logf("[tivra-deploy] approved push of {} to {} failed: {}", short_commit(push.commit), where,
                     tivra_base::clip_log_text(pushed.error().message()));
    app_state::fire_approval_push(app_state::current_push_target(), push_approval::PushVerdict::Changes,
                                  "Push to GitHub failed", std::nullopt, tivra_base::excerpt_text(pushed.error().message()));
  }
  return pushed;
}

}  // namespace gh_ops::deploy_confirm
