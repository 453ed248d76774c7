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
#include <string_view>
#include <variant>
#include <vector>

#include "deploy/checks.hpp"
#include "tivra_base/process.hpp"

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
// remote's branch was at where the review's range began, as the remote
// said (empty when it lacked the branch), and where the remote's name
// sent a push then.
// A push of it sends exactly that commit to those addresses and lands
// only while the remote's branch is still where the range began, so it
// carries nothing the reviewers did not see, to no place they were not
// shown. For a branch the remote lacks, the lease holds no range: the
// push goes ahead only while what the remote has still reaches each
// commit just past the reviewed ones.
struct ReviewedPush {
  std::filesystem::path repo;
  std::string remote;
  std::string branch;
  std::string commit;
  std::string base;
  std::vector<std::string> addresses;  // as shown (push_address.hpp)
  std::string address_pin;             // the digest of the addresses as git gave them
  // For a branch the remote lacked: each parent of a reviewed commit that
  // was not reviewed, the remote having it. Empty when the reviewers read
  // every commit the branch holds, or the remote had the branch.
  std::vector<std::string> boundary = {};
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
  // False when no reviewer was asked: the push is too large for them to
  // read whole (held_for says how), so it is the owner's alone to confirm.
  bool reviewed = true;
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

// A reading git in <repo> (tivra_base/reading_git.hpp) given `input` on
// its standard input, which also reads the objects of `borrowed_objects`
// when one is named (a scratch store's); standard output, which fails past
// 256 MiB.
std::expected<std::string, DeployError> git_output(const std::filesystem::path& repo,
                                                   const std::vector<std::string>& args, std::string_view input = {},
                                                   const std::filesystem::path& borrowed_objects = {});

// A git that reaches the remote as the push does (`git <words>`): with the
// user's own transport, ssh command and credential helpers, never a
// prompt on a terminal, under git_timeout() and with its standard output
// capped at `stdout_cap`; and in the repository its words name, whatever
// the environment's GIT_DIR, GIT_OBJECT_DIRECTORY and the like say. Fails,
// naming it `command`, when it could not start or timed out.
std::expected<tivra_base::ProcessResult, DeployError> transport_git(std::string_view command,
                                                                    const std::vector<std::string>& words,
                                                                    std::size_t stdout_cap);

// Pushes a reviewed commit (checked again: names, repository, that the
// commit builds on the pinned base, and that the remote's name still
// stands for the pinned addresses); the push's transcript.
std::expected<std::string, DeployError> push_reviewed(const ReviewedPush& push);

std::expected<DeployOutcome, DeployError> deploy(const DeployRequest& request);

}  // namespace deploy
