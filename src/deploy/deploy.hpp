#pragma once
// The reviewed deploy: validate, collect what would be pushed, have one or
// three reviewer legs judge it, then push exactly the reviewed commit,
// leave the push to the user, or block. Blocking.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "deploy/checks.hpp"

namespace deploy {

struct DeployRequest {
  std::string repo_root;
  std::string remote = "origin";
  std::string reviewer_mode;
  std::string autodeploy;
  std::optional<std::string> branch;
  bool force = false;
};

// What a review covered, pinned: the commit reviewed, the commit the
// remote's branch was at when the review's range began (empty when the
// branch was never pushed), and where the remote's name sent a push then.
// A push of it sends exactly that commit to those addresses and lands
// only while the remote's branch is still where the range began, so it
// carries nothing the reviewers did not see, to no place they were not
// shown.
struct ReviewedPush {
  std::filesystem::path repo;
  std::string remote;
  std::string branch;
  std::string commit;
  std::string base;
  std::vector<std::string> addresses;  // as shown (push_address.hpp)
  std::string address_pin;             // the digest of the addresses as git gave them
};

// The push as the reviewers and the owner see it: the git command it
// runs, with its lease, and the addresses the remote's name stood for.
std::string push_preview(const ReviewedPush& push);
std::string addresses_of(const ReviewedPush& push);

struct Refused {
  std::string text;
};
struct Pushed {
  std::string transcript;
  std::uint64_t approve_count = 0;
  std::uint64_t total_reviewers = 0;
};
struct AwaitingApproval {
  ReviewedPush push;  // what an approval of the owner's card sends
  // Why the owner confirms a push the reviewers approved, beyond the
  // branch and the settings: what the reviewers could not read as pushed.
  // Empty when nothing else holds it.
  std::string held_for;
  std::string synthesis;
  std::uint64_t approve_count = 0;
  std::uint64_t total_reviewers = 0;
};
struct Blocked {
  std::string synthesis;
  std::uint64_t approve_count = 0;
  std::uint64_t reject_count = 0;
  std::uint64_t total_reviewers = 0;
};
// No reviewer objected, but too few could review (a leg that could not
// start, timed out or gave no verdict) for the approvals the mode needs.
// Nothing is pushed; it is never reported as a reviewer's block.
struct CouldntReview {
  std::string synthesis;
  std::uint64_t approve_count = 0;
  std::uint64_t couldnt_review_count = 0;  // legs without a verdict
  std::uint64_t total_reviewers = 0;       // legs that gave one
};
using DeployOutcome = std::variant<Refused, Pushed, AwaitingApproval, Blocked, CouldntReview>;

inline constexpr std::string_view kManualRefusal =
    "auto-review is off (manual mode); pick Single or Triple reviewer in Tivra to enable auto-deploy";

// Each git command's limit (TIVRA_DEPLOY_GIT_TIMEOUT_MS with the test
// paths enabled, else 60 s); at the limit its process group is killed.
std::chrono::milliseconds git_timeout();

// A reading git in <repo> (tivra_base/reading_git.hpp); standard output,
// which fails past 256 MiB.
std::expected<std::string, DeployError> git_output(const std::filesystem::path& repo,
                                                   const std::vector<std::string>& args);

// Pushes a reviewed commit (checked again: names, repository, that the
// commit builds on the pinned base, and that the remote's name still
// stands for the pinned addresses); the push's transcript.
std::expected<std::string, DeployError> push_reviewed(const ReviewedPush& push);

std::expected<DeployOutcome, DeployError> deploy(const DeployRequest& request);

}  // namespace deploy
