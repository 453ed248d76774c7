#include "deploy/deploy.hpp"

#include <future>
#include <memory>

#include "tivra_base/env.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/process.hpp"
#include "tivra_base/reading_git.hpp"
#include "tivra_base/secret_text.hpp"
#include "tivra_base/utf8.hpp"

namespace deploy {
namespace fs = std::filesystem;
namespace rl = tivra_reviewer_legs::reviewer;

namespace {

using tivra_base::ProcessResult;

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

std::string trimmed(std::string_view bytes) {
  return std::string(tivra_base::utf8::trim(tivra_base::utf8::lossy_decode(bytes)));
}

// What git said on standard error (up to 1 MiB), as the excerpt an error
// text quotes: the reply carrying it must fit in one message to the phone.
std::string error_output(const ProcessResult& r) { return tivra_base::excerpt_text(trimmed(r.err)); }

// One reading git run (what the reviewers are shown is what the
// repository holds: no diff driver, text conversion or filter of its own
// runs or reshapes it). Not started: nothing with the error text;
// otherwise the result (timed_out set when the deadline killed the group).
std::expected<ProcessResult, std::string> run_git(const fs::path& repo, const std::vector<std::string>& args) {
  tivra_base::reading_git::Options options;
  options.deadline = git_timeout();
  options.stdout_cap = 256u << 20;
  options.stderr_cap = 1u << 20;
  auto r = tivra_base::reading_git::run(repo, args, options);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

bool is_hex_sha(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The branch HEAD is on, from its full ref: a short name would read
// "heads/<branch>" where a tag or a remote's branch shares it.
std::expected<std::string, DeployError> resolve_head_branch(const fs::path& repo) {
  auto r = run_git(repo, {"symbolic-ref", "HEAD"});
  if (!r) return std::unexpected(DeployError{DeployError::Kind::Io, "git symbolic-ref: " + r.error()});
  if (r->timed_out) return std::unexpected(DeployError{DeployError::Kind::Timeout, "git symbolic-ref timed out"});
  if (!r->success()) return std::unexpected(git_error("could not resolve HEAD branch: " + error_output(*r)));
  auto ref = trimmed(r->out);
  if (ref.empty()) return std::unexpected(git_error("git symbolic-ref returned empty branch"));
  constexpr std::string_view kBranches = "refs/heads/";
  if (!ref.starts_with(kBranches) || ref.size() == kBranches.size())
    return std::unexpected(git_error("could not resolve HEAD branch: HEAD names " + ref));
  return ref.substr(kBranches.size());
}

// The commit `<rev>` names (nothing when there is none).
std::expected<std::optional<std::string>, DeployError> commit_of(const fs::path& repo, const std::string& rev) {
  auto r = run_git(repo, {"rev-parse", "--verify", "--quiet", rev + "^{commit}"});
  if (!r) return std::unexpected(DeployError{DeployError::Kind::Io, "git rev-parse --verify: " + r.error()});
  if (r->timed_out) return std::unexpected(DeployError{DeployError::Kind::Timeout, "git rev-parse --verify timed out"});
  if (r->exit_code == 0) return std::optional<std::string>(trimmed(r->out));
  if (r->exit_code == 1) return std::optional<std::string>();
  return std::unexpected(
      git_error("rev-parse --verify " + rev + " exited " + r->status_text() + ": " + error_output(*r)));
}

struct ReviewInput {
  std::string log;
  std::string diffstat;
  std::string diff;
  // The commit the remote's branch was at where the range begins; empty
  // for a branch never pushed.
  std::string base;
};

// What the reviewers see: every commit the push would add to the remote,
// every file's change as text (a file the repository's attributes mark as
// binary for diffs is still shown).
std::expected<ReviewInput, DeployError> collect(const fs::path& repo, const std::string& remote,
                                                const std::string& branch, const std::string& head) {
  // The remote-tracking branch by its full ref: a tag or a local branch
  // named "<remote>/<branch>" would otherwise be taken for it.
  auto upstream = commit_of(repo, "refs/remotes/" + remote + "/" + branch);
  if (!upstream) return std::unexpected(upstream.error());
  if (*upstream) {
    const std::string range = **upstream + ".." + head;
    auto diff = git_output(repo, {"diff", "--text", range});
    if (!diff) return std::unexpected(diff.error());
    auto log = git_output(repo, {"log", "--oneline", "-20", range});
    if (!log) return std::unexpected(log.error());
    auto stat = git_output(repo, {"diff", "--stat", "--text", range});
    if (!stat) return std::unexpected(stat.error());
    return ReviewInput{std::move(*log), std::move(*stat), std::move(*diff), std::move(**upstream)};
  }
  // Never pushed: every commit no remote-tracking branch of the remote has.
  auto log = git_output(repo, {"log", "--oneline", "-20", head, "--not", "--remotes=" + remote});
  if (!log) return std::unexpected(log.error());
  if (trimmed(*log).empty())
    return std::unexpected(git_error("git log returned empty for head_sha " + head + "; refusing to review a blank slate"));
  auto list = git_output(repo, {"rev-list", head, "--not", "--remotes=" + remote});
  if (!list) return std::unexpected(list.error());
  std::string oldest;
  std::size_t start = 0;
  while (start < list->size()) {
    auto nl = list->find('\n', start);
    auto line = trimmed(std::string_view(*list).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) oldest = line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (oldest.empty()) return std::unexpected(git_error("rev-list returned no commits for " + head));
  std::string base;
  auto parent = commit_of(repo, oldest + "^");
  if (!parent) return std::unexpected(parent.error());
  if (*parent) {
    base = **parent;
  } else {
    // A root commit: diff from the empty tree of this repository's hash.
    auto empty_tree = git_output(repo, {"hash-object", "-t", "tree", "/dev/null"});
    if (!empty_tree) return std::unexpected(empty_tree.error());
    base = trimmed(*empty_tree);
  }
  auto diff = git_output(repo, {"diff", "--text", base, head});
  if (!diff) return std::unexpected(diff.error());
  auto stat = git_output(repo, {"diff", "--stat", "--text", base, head});
  if (!stat) return std::unexpected(stat.error());
  return ReviewInput{std::move(*log), std::move(*stat), std::move(*diff), std::string()};
}

std::string build_prompt(const fs::path& repo, const std::string& remote, const std::string& branch,
                         const std::string& head, const ReviewInput& in) {
  std::string p;
  p.reserve(in.diff.size() + 1024);
  p += "TIVRA AUTO-DEPLOY REVIEW\n" + std::string(24, '=') + "\n\n";
  p += "You are an independent reviewer. The user is about to run:\n\n";
  p += "    git -C " + repo.string() + " push " + remote + " " + head + ":refs/heads/" + branch + "\n\n";
  p += "Verdict format: your reply MUST end with exactly one line, using exactly one of these three single-word "
       "tokens (no other words on that line):\n\n";
  p += "    VERDICT: APPROVE\n    VERDICT: CHANGES\n    VERDICT: BLOCK\n\n";
  p += "Use APPROVE when the diff is safe to ship. Use BLOCK on credential leaks, destructive ops, broken builds, or "
       "printer-safety issues. Use CHANGES for anything in between.\n\n";
  p += "PENDING COMMITS (log)\n" + std::string(21, '-') + "\n";
  p += in.log.empty() ? "(none)\n" : in.log;
  p += "\nDIFFSTAT\n" + std::string(8, '-') + "\n";
  p += in.diffstat.empty() ? "(empty)\n" : in.diffstat;
  p += "\nDIFF\n" + std::string(4, '-') + "\n";
  p += in.diff;
  return p;
}

// The legs under one overall limit; the work thread owns what it uses.
std::expected<std::vector<rl::ReviewerResult>, DeployError> run_native_review(std::string prompt, ReviewerMode mode) {
  auto promise = std::make_shared<std::promise<std::vector<rl::ReviewerResult>>>();
  auto future = promise->get_future();
  tivra_base::start_detached_thread("tivra-deploy-rev", [promise, prompt = std::move(prompt), legs = legs(mode)] {
    promise->set_value(rl::run_legs(prompt, legs));
  });
  if (future.wait_for(std::chrono::seconds(300)) != std::future_status::ready)
    return std::unexpected(DeployError{DeployError::Kind::Timeout, "native review timed out"});
  try {
    return future.get();
  } catch (const std::future_error&) {  // the review thread ended by an exception, already logged
    return std::unexpected(DeployError{DeployError::Kind::Reviewer, "the review ended without a result"});
  }
}

// A leg without a verdict is named in the trace log with its reason, so a
// review nobody could do is never a mystery.
void log_legs_without_verdict(const std::vector<rl::ReviewerResult>& results) {
  for (const auto& r : results) {
    if (r.verdict != rl::ReviewVerdict::NoVerdict) continue;
    const std::string why = r.failure.empty() ? std::string("its reply had no verdict line") : r.failure;
    tivra_base::logf("[tivra-deploy] reviewer {} couldn't review: {}", rl::leg_name(r.leg),
                     tivra_base::clip_log_text(why));
  }
}

// The push of a checked reviewed commit. Its lease holds it to the base:
// the remote's branch must still be where the reviewed range began (or
// absent, for a branch never pushed), so no commit the reviewers did not
// see goes with it, whatever moved since.
std::expected<std::string, DeployError> git_push(const ReviewedPush& push) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"git", "-C", push.repo.string(), "push",
               "--force-with-lease=refs/heads/" + push.branch + ":" + push.base, push.remote,
               push.commit + ":refs/heads/" + push.branch};
  proc.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  proc.deadline = git_timeout();
  proc.stdout_cap = 1u << 20;
  auto r = tivra_base::run_process(proc);
  if (!r) return std::unexpected(DeployError{DeployError::Kind::Io, "git push: " + r.error().message()});
  if (r->timed_out) return std::unexpected(DeployError{DeployError::Kind::Timeout, "git push timed out"});
  if (!r->success()) return std::unexpected(git_error("git push exited " + r->status_text() + ": " + error_output(*r)));
  std::string out = tivra_base::utf8::lossy_decode(r->out);
  const std::string err = tivra_base::utf8::lossy_decode(r->err);
  if (!out.empty() && out.back() != '\n' && !err.empty()) out += '\n';
  // The phone is shown the push's beginning and its end (the refs it moved).
  return tivra_base::excerpt_text(out + err);
}

}  // namespace

std::chrono::milliseconds git_timeout() {
  return tivra_base::test_setting_ms("TIVRA_DEPLOY_GIT_TIMEOUT_MS").value_or(std::chrono::seconds(60));
}

std::expected<std::string, DeployError> git_output(const fs::path& repo, const std::vector<std::string>& args) {
  auto r = run_git(repo, args);
  if (!r) return std::unexpected(DeployError{DeployError::Kind::Io, "git " + joined(args) + ": " + r.error()});
  if (r->timed_out) return std::unexpected(DeployError{DeployError::Kind::Timeout, "git " + joined(args) + " timed out"});
  if (!r->success())
    return std::unexpected(git_error("git " + joined(args) + " exited " + r->status_text() + ": " + error_output(*r)));
  return tivra_base::utf8::lossy_decode(r->out);
}

std::expected<std::string, DeployError> push_reviewed(const ReviewedPush& push) {
  if (auto ok = validate_ref_name(push.remote, "remote"); !ok) return std::unexpected(ok.error());
  if (auto ok = validate_ref_name(push.branch, "branch"); !ok) return std::unexpected(ok.error());
  auto repo = validate_repo(push.repo.string());
  if (!repo) return std::unexpected(repo.error());
  if (!is_hex_sha(push.commit) || (!push.base.empty() && !is_hex_sha(push.base)))
    return std::unexpected(rejected("the reviewed commit is not a commit id"));
  if (!push.base.empty()) {
    // A commit that does not build on the base would rewrite the remote's
    // history under the lease: never what was reviewed.
    auto r = run_git(*repo, {"merge-base", "--is-ancestor", push.base, push.commit});
    if (!r) return std::unexpected(DeployError{DeployError::Kind::Io, "git merge-base: " + r.error()});
    if (r->timed_out) return std::unexpected(DeployError{DeployError::Kind::Timeout, "git merge-base timed out"});
    if (r->exit_code == 1)
      return std::unexpected(git_error("the reviewed commit does not build on " + push.remote + "/" + push.branch +
                                       " as it was reviewed; nothing pushed"));
    if (!r->success())
      return std::unexpected(git_error("git merge-base exited " + r->status_text() + ": " + error_output(*r)));
  }
  ReviewedPush checked = push;
  checked.repo = *repo;
  return git_push(checked);
}

std::expected<DeployOutcome, DeployError> deploy(const DeployRequest& req) {
  const auto trimmed_mode = tivra_base::utf8::trim(req.reviewer_mode);
  const ReviewerMode mode = trimmed_mode.empty() ? ReviewerMode::Single : parse_mode(trimmed_mode).value_or(ReviewerMode::Manual);
  const bool autodeploy = AutoDeploy::resolve(req.autodeploy);
  if (mode == ReviewerMode::Manual) return Refused{std::string(kManualRefusal)};
  if (auto ok = validate_ref_name(req.remote, "remote"); !ok) return std::unexpected(ok.error());
  auto repo = validate_repo(req.repo_root);
  if (!repo) return std::unexpected(repo.error());
  if (req.branch)
    if (auto ok = validate_ref_name(*req.branch, "branch"); !ok) return std::unexpected(ok.error());

  std::string branch;
  if (req.branch) {
    branch = *req.branch;
  } else {
    auto found = resolve_head_branch(*repo);
    if (!found) return std::unexpected(found.error());
    branch = std::move(*found);
    if (auto ok = validate_ref_name(branch, "branch"); !ok) return std::unexpected(ok.error());
  }

  // The commit reviewed and pushed is the branch's own tip (HEAD only when
  // no branch was named), so the reviewers see exactly what is pushed.
  const std::string rev = req.branch ? "refs/heads/" + branch + "^{commit}" : std::string("HEAD");
  auto head_out = req.branch ? git_output(*repo, {"rev-parse", "--verify", rev}) : git_output(*repo, {"rev-parse", "HEAD"});
  if (!head_out) return std::unexpected(head_out.error());
  const std::string head = trimmed(*head_out);
  if (!is_hex_sha(head))
    return std::unexpected(git_error("rev-parse HEAD returned non-sha: " +
                                     tivra_base::dump_compact(tivra_base::Json(tivra_base::excerpt_text(*head_out)))));

  auto input = collect(*repo, req.remote, branch, head);
  if (!input) return std::unexpected(input.error());
  std::string prompt = build_prompt(*repo, req.remote, branch, head, *input);
  // The reviewers are sent the prompt less what looks like a credential,
  // and the scrubber may take more than the secret: their approval then
  // covers a text other than the one pushed, so the owner confirms it.
  const bool reviewed_whole = tivra_base::scrub_secrets(prompt) == prompt;
  auto results = run_native_review(std::move(prompt), mode);
  if (!results) return std::unexpected(results.error());
  log_legs_without_verdict(*results);
  const auto record = review_record(*results);
  const auto score = score_review(record);
  const auto needed = approvals_needed(mode);
  const bool approved = score.reviewed >= needed && score.approvals >= needed && score.objections == 0;
  if (!approved && score.objections == 0)
    return CouldntReview{summarise(record), score.approvals, results->size() - score.reviewed, score.reviewed};
  if (!approved) return Blocked{summarise(record), score.approvals, score.objections, score.reviewed};
  ReviewedPush reviewed{*repo, req.remote, branch, head, input->base};
  if (is_catastrophic_push(req.force, branch) || !autodeploy || !auto_push(mode) || !reviewed_whole)
    return AwaitingApproval{std::move(reviewed), summarise(record), score.approvals, score.reviewed};
  auto transcript = push_reviewed(reviewed);
  if (!transcript) return std::unexpected(transcript.error());
  return Pushed{std::move(*transcript), score.approvals, score.reviewed};
}

}  // namespace deploy
