#pragma once
// The pure decision pieces of the reviewed deploy: settings, legs, who may
// push on their own, repository and ref-name checks, the catastrophic
// push, and the review record with its score and summary.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_base/json.hpp"
#include "tivra_reviewer_legs/reviewer.hpp"

namespace deploy {

struct DeployError {
  enum class Kind { Rejected, Git, Reviewer, Io, Timeout };
  Kind kind = Kind::Rejected;
  std::string text;
  std::string message() const;
};

inline DeployError rejected(std::string t) { return {DeployError::Kind::Rejected, std::move(t)}; }
inline DeployError git_error(std::string t) { return {DeployError::Kind::Git, std::move(t)}; }

enum class ReviewerMode { Manual, Single, Triple };

struct AutoDeploy {
  static bool resolve(std::string_view text);
};

std::optional<ReviewerMode> parse_mode(std::string_view text);
std::vector<tivra_reviewer_legs::reviewer::Leg> legs(ReviewerMode mode);
bool auto_push(ReviewerMode mode);
std::uint64_t approvals_needed(ReviewerMode mode);

std::expected<std::filesystem::path, DeployError> validate_repo(std::string_view repo_root);
std::expected<void, DeployError> validate_ref_name(std::string_view name, std::string_view label);
bool is_catastrophic_push(bool force, std::string_view branch);
// An object id as git writes it in full (SHA-1 or SHA-256), and nothing
// git could read as another revision or an option.
bool is_hex_sha(std::string_view s);

tivra_base::Json review_record(const std::vector<tivra_reviewer_legs::reviewer::ReviewerResult>& results);

struct ReviewScore {
  std::uint64_t approvals = 0;
  std::uint64_t objections = 0;
  std::uint64_t reviewed = 0;
};

// The last line holding "VERDICT" (any case), trimmed; empty when none.
std::string last_verdict_line(std::string_view text);
ReviewScore score_review(const tivra_base::Json& record);
std::string summarise(const tivra_base::Json& record);

}  // namespace deploy
