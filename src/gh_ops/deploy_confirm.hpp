#pragma once
// The owner's card for a reviewed push left to them (a push to main or
// master, auto-deploy off, a text the reviewers saw scrubbed or could not
// read commit by commit): a pending ask in the card store, answered from
// the phone like any other card. It shows the whole push (repository,
// remote, branch, the reviewed commit, the addresses the remote named
// when it was reviewed, the lease) with "Push" and "Don't push"; its
// approval pushes that commit to those addresses, pinned when it was
// reviewed and held to where the remote's branch then stood, never the
// branch's later tip nor a place the remote names since.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/push_target.hpp"
#include "deploy/deploy.hpp"
#include "tivra_ask_store/record.hpp"

namespace gh_ops::deploy_confirm {

// The card store's source of these asks.
inline constexpr std::string_view kSource = "deploy";

// Stores the card and sends it to `target`, the phone paired when the
// review ended (none: stored, not pushed). The ask's id, or why it could
// not be stored.
std::expected<std::string, std::string> post_card(const std::filesystem::path& db_path,
                                                  const deploy::AwaitingApproval& awaiting,
                                                  const app_state::PushTarget& target);

// What an approval of `ask` pushes; otherwise what the phone is told
// instead: for any other ask, or a deploy card whose pinned push cannot be
// checked against its review, that nothing was pushed, and for a card an
// earlier version made before a push was checked so (told by what it
// stores), that it predates the check, to deploy again.
std::expected<deploy::ReviewedPush, std::string> reviewed_push_of(const tivra_ask_store::AskRecord& ask);

// The card server's answer hook: the approval of a deploy card pushes its
// reviewed commit on a thread of its own (a card whose push cannot be
// checked tells the phone why nothing was pushed); any other answer, and
// any other ask, does nothing.
void on_answered(const tivra_ask_store::AskRecord& ask, std::int64_t option);

// That push, blocking, and the card that tells the phone paired now how
// it went.
std::expected<std::string, deploy::DeployError> push_approved(const deploy::ReviewedPush& push);

}  // namespace gh_ops::deploy_confirm
