#pragma once
// The pre-judge: without any language model, puts a tool call in one of
// three buckets (routine, catastrophe, review) and works out the plain
// sentences a card needs; for git push it reads the repository with short
// git probes.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tivra_approval_pipeline/contract.hpp"
#include "tivra_approval_pre_judge/git_probe.hpp"

namespace tivra_approval_pre_judge {

// The trust tier of a call (0..3 for T1..T4) and the classifier's reason.
struct TierVerdict {
  int tier_index = 3;
  std::string reason;
  bool owner_only = false;  // only the owner may approve it (see PreJudgement::needs_owner)
  // The command carries a secret held in a variable: never routine as a
  // merge or a push.
  bool carries_secret = false;
};

// `call_folder` is the folder the call runs in (the context's `cwd`).
using TierClassifier = std::function<TierVerdict(const std::string& tool_name, const tivra_base::Json& tool_input,
                                                 const std::string& command_text, bool untrusted_workspace,
                                                 const std::filesystem::path& call_folder)>;

// The shared trust classifier, as the pre-judge sees it.
TierVerdict classify_tier(const std::string& tool_name, const tivra_base::Json& tool_input,
                          const std::string& command_text, bool untrusted_workspace,
                          const std::filesystem::path& call_folder);

// The same, for the calls of an agent whose tool servers may count a
// relative name from `tool_server_folders` (where the agent started them).
TierClassifier classify_tier_with_tool_servers_in(std::vector<std::string> tool_server_folders);

class PreJudgeService final : public tivra_approval_pipeline::PreJudge {
 public:
  PreJudgeService();
  // `git` runs the further probes some calls need (what a pathspec covers,
  // which local branches hold unpushed work).
  PreJudgeService(TierClassifier classifier, GitProber prober, GitRunner git = run_git_bounded);
  tivra_approval_pipeline::PreJudgement pre_judge(const tivra_approval_pipeline::ActionContext& ctx) const override;

 private:
  tivra_approval_pipeline::PreJudgement judge(const tivra_approval_pipeline::ActionContext& ctx) const;

  TierClassifier classifier_;
  GitProber prober_;
  GitRunner git_;
};

// Text helpers of the pre-judge's sentences.
std::string reason_headline(std::string_view text);
bool looks_like_jargon(std::string_view text);
std::string basename(std::string_view text);

// The plain danger hint of the first matching row, if any.
std::optional<std::string> scary_hint(const std::string& command);

}  // namespace tivra_approval_pre_judge
