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

struct Refused {
  std::string text;
};
struct Pushed {
  std::string transcript;
  std::uint64_t approve_count = 0;
  std::uint64_t total_reviewers = 0;
};
struct AwaitingApproval {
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

// git -C <repo> <args>, stdin from /dev/null, no prompts; standard output.
std::expected<std::string, DeployError> git_output(const std::filesystem::path& repo,
                                                   const std::vector<std::string>& args);

std::expected<DeployOutcome, DeployError> deploy(const DeployRequest& request);

}  // namespace deploy
