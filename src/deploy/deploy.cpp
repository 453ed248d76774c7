#include "deploy/deploy.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "deploy/push_address.hpp"
#include "deploy/remote_commits.hpp"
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
constexpr std::size_t kOutputCap = 256u << 20;

std::expected<ProcessResult, std::string> run_git(const fs::path& repo, const std::vector<std::string>& args,
                                                  std::size_t stdout_cap = kOutputCap, std::string_view input = {},
                                                  const fs::path& borrowed_objects = {}) {
  tivra_base::reading_git::Options options;
  options.deadline = git_timeout();
  options.stdout_cap = stdout_cap;
  options.stderr_cap = 1u << 20;
  if (!input.empty()) options.stdin_bytes = std::string(input);
  if (!borrowed_objects.empty()) options.borrowed_objects = borrowed_objects;
  auto r = tivra_base::reading_git::run(repo, args, options);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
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

// What the reviewers are sent is at most this long, all told: past it a
// reviewer runs out of context and refuses the whole. Each commit's own
// change and message must fit in it with the push itself, or no reviewer
// can read the push whole and it is the owner's alone to confirm; the log,
// the diff statistics and the end-to-end diff, which every commit's own
// patch already shows, are cut to the room left, with a note of what was
// left out.
constexpr std::size_t kReviewTextBytes = 384u << 10;
// Each commit's own patch is shown for at most this many commits.
constexpr std::size_t kMaxCommitsShown = 100;
// The most the log and the diff statistics take of the room left.
constexpr std::size_t kLogShare = 16u << 10;
constexpr std::size_t kDiffstatShare = 32u << 10;
// The most a note of what an excerpt left out takes.
constexpr std::size_t kExcerptNoteBytes = 256;

// A reading git's standard output, its first `cap` bytes at most, and
// whether that is all of it.
struct GitRead {
  std::string text;
  bool whole = true;
};

std::expected<GitRead, DeployError> read_git(const fs::path& repo, const std::vector<std::string>& args,
                                             std::size_t cap, std::string_view input = {},
                                             const fs::path& borrowed_objects = {}) {
  auto r = run_git(repo, args, cap, input, borrowed_objects);
  if (!r) return std::unexpected(DeployError{DeployError::Kind::Io, "git " + joined(args) + ": " + r.error()});
  if (r->timed_out) return std::unexpected(DeployError{DeployError::Kind::Timeout, "git " + joined(args) + " timed out"});
  if (!r->success())
    return std::unexpected(git_error("git " + joined(args) + " exited " + r->status_text() + ": " + error_output(*r)));
  return GitRead{tivra_base::utf8::lossy_decode(r->out), !r->out_truncated};
}

std::vector<std::string> followed_by(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The commits a push adds, as a walk's revisions: those on its command
// line, and with `--stdin` the ones it leaves out, on its standard input
// (a remote may have thousands of refs).
struct Range {
  std::vector<std::string> args;
  std::string input;
};

// One commit of a range with its parents, as `rev-list --parents` lists it.
struct ListedCommit {
  std::string id;
  std::vector<std::string> parents;
};

std::vector<ListedCommit> listed_commits(std::string_view text) {
  std::vector<ListedCommit> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ListedCommit commit;
    while (!line.empty()) {
      const auto space = line.find(' ');
      std::string word(line.substr(0, space));
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
      if (word.empty()) continue;
      if (commit.id.empty()) commit.id = std::move(word);
      else commit.parents.push_back(std::move(word));
    }
    if (!commit.id.empty()) out.push_back(std::move(commit));
  }
  return out;
}

// The parents of `commits` that are not among them, each once: the
// commits just past a range, which what the remote has reaches.
std::vector<std::string> parents_outside(const std::vector<ListedCommit>& commits) {
  std::unordered_set<std::string_view> listed;
  for (const auto& commit : commits) listed.insert(commit.id);
  std::vector<std::string> outside;
  std::unordered_set<std::string_view> seen;
  for (const auto& commit : commits)
    for (const auto& parent : commit.parents)
      if (!listed.contains(parent) && seen.insert(parent).second) outside.push_back(parent);
  return outside;
}

struct ReviewInput {
  GitRead log;  // the last twenty commits, one line each
  GitRead diffstat;
  GitRead diff;  // the change the commits make together
  // Every commit the push adds with its own patch, oldest first: a file
  // added in one commit and taken out in the next is in no end-to-end
  // diff, yet the push puts it in the remote's history. For one commit on
  // top of the diff's base, its message alone, the diff being its patch.
  std::string commits;
  bool diff_is_the_patch = false;
  // Why no reviewer can read the push whole, if so: it goes to the owner
  // without a review.
  std::string too_large;
  std::string held_for;  // why the owner confirms it, beyond its size
  // The commit the remote's branch was at where the range begins; empty
  // for a branch never pushed.
  std::string base;
  // For a branch never pushed: the parents of the commits shown that were
  // not shown, as the remote had them (ReviewedPush).
  std::vector<std::string> boundary;
};

// Why the reviewers could not read every commit the push carries, one
// reason after another.
void add_held_for(ReviewInput& in, std::string_view why) {
  if (!in.held_for.empty()) in.held_for += ' ';
  in.held_for += why;
}

// Each commit as a log shows it whatever the repository's settings say
// (format.pretty could leave a message's body out): its id, author, date
// and whole message, which the push carries too, and no note, which it
// does not.
const std::vector<std::string> kWholeCommits = {"log", "--reverse", "--format=medium", "--no-notes"};

// The commits' own patches, with the reading git's options as the diff's:
// as text, every submodule change, a merge by what it changed beyond its
// parents. One commit on top of the diff's base is the diff itself, and
// only its message is added.
std::expected<void, DeployError> add_commit_patches(const fs::path& repo, const Range& range,
                                                    const std::vector<ListedCommit>& commits,
                                                    const std::string& diff_base, bool from_empty_tree,
                                                    const fs::path& borrowed_objects, ReviewInput& in) {
  bool patch_is_the_diff = false;
  if (commits.size() == 1) {
    const auto& parents = commits.front().parents;
    patch_is_the_diff = (parents.size() == 1 && parents.front() == diff_base) || (parents.empty() && from_empty_tree);
  }
  in.diff_is_the_patch = patch_is_the_diff;
  if (commits.size() > kMaxCommitsShown) {
    in.too_large = "It adds " + std::to_string(commits.size()) +
                   " commits, too many for the reviewers to read each one's own changes.";
    return {};
  }
  const std::vector<std::string> how = patch_is_the_diff ? std::vector<std::string>{"--no-patch"}
                                                         : std::vector<std::string>{"--text", "-p", "--cc"};
  auto patches = read_git(repo, followed_by(followed_by(kWholeCommits, how), range.args), kReviewTextBytes,
                          range.input, borrowed_objects);
  if (!patches) return std::unexpected(patches.error());
  if (!patches->whole) {
    in.too_large = patch_is_the_diff ? "Its commit's message is too long for the reviewers to read."
                                     : "Its commits' own changes are too long for the reviewers to read.";
    return {};
  }
  in.commits = std::move(patches->text);
  if (patch_is_the_diff) in.commits += "\n(one commit: its own patch is the DIFF above)\n";
  return {};
}

// The commits the push adds, from what the remote says it has: past the
// commit its branch is at (the lease pins the push to it), or for a branch
// it lacks, every commit its own branches and tags do not reach, fetched
// where this repository lacks them; the remote-tracking refs are only
// this repository's notes. A remote that cannot be asked has the range
// read from those notes, and the push left to the owner: the lease, or for
// a new branch the check of the boundary just before the push, still
// keeps out whatever the notes hid.
std::expected<Range, DeployError> range_of_push(const fs::path& repo, const std::string& remote,
                                                const std::string& branch, const std::string& head,
                                                const std::expected<RemoteHoldings, std::string>& holdings,
                                                ReviewInput& in) {
  if (holdings && holdings->branch_tip) {
    // Held here, not only fetched: the reviewed commit must build on it,
    // as the push checks again in this repository.
    auto held = commit_of(repo, *holdings->branch_tip);
    if (!held) return std::unexpected(held.error());
    if (!*held)
      return std::unexpected(git_error(remote + "'s " + branch + " is at " + *holdings->branch_tip +
                                       ", which this repository does not have: fetch it first; nothing reviewed"));
    in.base = *holdings->branch_tip;
    return Range{{in.base + ".." + head}, {}};
  }
  if (holdings) return Range{{head, "--stdin"}, left_out(holdings->commits)};
  tivra_base::logf("[tivra-deploy] {} could not be asked which commits it has ({}); the reviewers read those past "
                   "its remote-tracking branches, and the push is the owner's",
                   remote, tivra_base::clip_log_text(holdings.error()));
  add_held_for(in, remote + " could not be asked which commits it already has: the reviewers read those this "
                       "repository's own notes say it lacks.");
  // The remote-tracking branch by its full ref: a tag or a local branch
  // named "<remote>/<branch>" would otherwise be taken for it.
  auto upstream = commit_of(repo, "refs/remotes/" + remote + "/" + branch);
  if (!upstream) return std::unexpected(upstream.error());
  if (!*upstream) return Range{{head, "--not", "--remotes=" + remote}, {}};
  in.base = **upstream;
  return Range{{in.base + ".." + head}, {}};
}

// What the reviewers see: every commit the push would add to the remote,
// each with its own patch, and the change they make together, every
// file's change as text (a file the repository's attributes mark as binary
// for diffs is still shown).
std::expected<ReviewInput, DeployError> collect(const fs::path& repo, const std::string& remote,
                                                const std::vector<std::string>& addresses, const std::string& branch,
                                                const std::string& head) {
  ReviewInput in;
  // What the remote has, with the commits this repository lacks fetched
  // into a store of the deploy's own, which every read of the range
  // borrows and which goes when the reading is done.
  const auto holdings = ask_remote_holdings(repo, addresses, branch);
  const fs::path borrowed = holdings ? holdings->store.objects() : fs::path();
  auto range = range_of_push(repo, remote, branch, head, holdings, in);
  if (!range) return std::unexpected(range.error());
  const bool new_branch = in.base.empty();
  auto log = read_git(repo, followed_by({"log", "--oneline", "-20"}, range->args), kReviewTextBytes, range->input,
                      borrowed);
  if (!log) return std::unexpected(log.error());
  if (new_branch && tivra_base::utf8::trim(log->text).empty())
    return std::unexpected(git_error("git log returned empty for head_sha " + head + "; refusing to review a blank slate"));
  in.log = std::move(*log);
  auto list = git_output(repo, followed_by({"rev-list", "--parents"}, range->args), range->input, borrowed);
  if (!list) return std::unexpected(list.error());
  const std::vector<ListedCommit> commits = listed_commits(*list);
  if (new_branch) in.boundary = parents_outside(commits);
  std::string diff_base;
  bool from_empty_tree = false;
  if (!new_branch) {
    diff_base = in.base;
  } else if (commits.empty()) {
    return std::unexpected(git_error("rev-list returned no commits for " + head));
  } else if (!commits.back().parents.empty()) {
    diff_base = commits.back().parents.front();
  } else {
    // A root commit: diff from the empty tree of this repository's hash.
    auto empty_tree = git_output(repo, {"hash-object", "-t", "tree", "/dev/null"});
    if (!empty_tree) return std::unexpected(empty_tree.error());
    diff_base = trimmed(*empty_tree);
    from_empty_tree = true;
  }
  auto diff = read_git(repo, {"diff", "--text", diff_base, head}, kReviewTextBytes);
  if (!diff) return std::unexpected(diff.error());
  in.diff = std::move(*diff);
  auto stat = read_git(repo, {"diff", "--stat", "--text", diff_base, head}, kReviewTextBytes);
  if (!stat) return std::unexpected(stat.error());
  in.diffstat = std::move(*stat);
  if (auto added = add_commit_patches(repo, *range, commits, diff_base, from_empty_tree, borrowed, in); !added)
    return std::unexpected(added.error());
  if (in.diff_is_the_patch && !in.diff.whole && in.too_large.empty())
    in.too_large = "Its change is too long for the reviewers to read.";
  return in;
}

// The reviewers' text, with the sections as given.
std::string build_prompt(const ReviewedPush& push, std::string_view log, std::string_view diffstat,
                         std::string_view diff, std::string_view commits) {
  std::string p;
  p.reserve(log.size() + diffstat.size() + diff.size() + commits.size() + 2048);
  p += "TIVRA AUTO-DEPLOY REVIEW\n" + std::string(24, '=') + "\n\n";
  p += "You are an independent reviewer. The user is about to run:\n\n";
  p += "    " + push_preview(push) + "\n\n";
  p += "where " + push.remote + " pushes to " + addresses_of(push) + ".\n\n";
  p += "Verdict format: your reply MUST end with exactly one line, using exactly one of these three single-word "
       "tokens (no other words on that line):\n\n";
  p += "    VERDICT: APPROVE\n    VERDICT: CHANGES\n    VERDICT: BLOCK\n\n";
  p += "Use APPROVE when the diff is safe to ship. Use BLOCK on credential leaks, destructive ops, broken builds, or "
       "printer-safety issues. Use CHANGES for anything in between.\n\n";
  p += "PENDING COMMITS (log)\n" + std::string(21, '-') + "\n";
  p += log.empty() ? "(none)\n" : log;
  p += "\nDIFFSTAT\n" + std::string(8, '-') + "\n";
  p += diffstat.empty() ? "(empty)\n" : diffstat;
  p += "\nDIFF\n" + std::string(4, '-') + "\n";
  p += diff;
  constexpr std::string_view kCommitsTitle = "EACH COMMIT WITH ITS OWN PATCH, OLDEST FIRST";
  p += "\n" + std::string(kCommitsTitle) + "\n" + std::string(kCommitsTitle.size(), '-') + "\n";
  p += commits;
  return p;
}

// `read` whole when it is whole and fits `room` bytes; otherwise its first
// lines within `room`, followed by a line saying how much of `what` was
// left out and why (at most kExcerptNoteBytes more).
std::string excerpt_within(const GitRead& read, std::size_t room, std::string_view what, std::string_view why) {
  if (read.whole && read.text.size() <= room) return read.text;
  std::string_view head = std::string_view(read.text).substr(0, room);
  if (const auto nl = head.rfind('\n'); nl != std::string_view::npos) {
    head = head.substr(0, nl + 1);
  } else {
    // One line longer than the room: cut between characters.
    while (!head.empty() && (static_cast<unsigned char>(read.text[head.size()]) & 0xC0) == 0x80)
      head.remove_suffix(1);
  }
  std::string out(head);
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "[" + std::string(what) + " cut to fit: " + (read.whole ? "" : "more than ") +
         std::to_string(read.text.size() - head.size()) + " bytes left out" + std::string(why) + "]\n";
  return out;
}

// The reviewers' text for the push within kReviewTextBytes, or why no
// reviewer can read it whole.
std::expected<std::string, std::string> review_text(const ReviewedPush& push, const ReviewInput& in) {
  if (!in.too_large.empty()) return std::unexpected(in.too_large);
  const std::string too_long = in.diff_is_the_patch ? "Its change is too long for the reviewers to read."
                                                    : "Its commits' own changes are too long for the reviewers to read.";
  const std::string_view whole_diff = in.diff_is_the_patch ? std::string_view(in.diff.text) : std::string_view();
  const std::size_t fixed = build_prompt(push, {}, {}, whole_diff, in.commits).size() + 3 * kExcerptNoteBytes;
  if (fixed > kReviewTextBytes) return std::unexpected(too_long);
  std::size_t room = kReviewTextBytes - fixed;
  const std::string log = excerpt_within(in.log, std::min(room, kLogShare), "the log", "");
  room -= std::min(room, log.size());
  const std::string diffstat = excerpt_within(in.diffstat, std::min(room, kDiffstatShare), "the diff statistics", "");
  room -= std::min(room, diffstat.size());
  const std::string diff =
      in.diff_is_the_patch ? in.diff.text
                           : excerpt_within(in.diff, room, "the diff",
                                            "; each commit's own patch below shows every change it makes");
  std::string text = build_prompt(push, log, diffstat, diff, in.commits);
  // The reviewers get it with what looks like a credential marked, which
  // may take more room than the credential did.
  if (tivra_base::scrub_secrets(text).size() > kReviewTextBytes) return std::unexpected(too_long);
  return text;
}

// The reviewers' text less the lines a diff of it removes: what the push
// leaves in the remote's history. A hunk ("@@ … @@", or with one more "@"
// for each further parent of a merge) prefixes each line with a column for
// each parent, and a "-" in any of them marks a line the commit takes out:
// one its parent had, which the remote already has or a pushed commit's
// own patch shows added. Every other line (a message, a context line, an
// added one) is kept. A hunk ends where the next file's diff or commit
// begins; nothing the repository holds begins a line there unprefixed.
std::string lines_the_push_keeps(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t columns = 0;  // inside a hunk: its parents
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    if (line.starts_with("@@")) {
      columns = std::min(line.find_first_not_of('@'), line.size()) - 1;
    } else if (line.starts_with("diff ") || line.starts_with("commit ")) {
      columns = 0;
    } else if (columns > 0 && line.substr(0, columns).find('-') != std::string_view::npos) {
      continue;
    }
    kept += line;
  }
  return kept;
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

// The push's words after "git": the commit by its id, held by the lease,
// and nothing else: the owner's push.followTags would also send every
// annotated tag the commit reaches, a ref and a message no reviewer read.
std::vector<std::string> push_words(const ReviewedPush& push) {
  return {"-C", push.repo.string(), "push", "--no-follow-tags",
          "--force-with-lease=refs/heads/" + push.branch + ":" + push.base, push.remote,
          push.commit + ":refs/heads/" + push.branch};
}

// The push of a checked reviewed commit. Its lease holds it to the base:
// the remote's branch must still be where the reviewed range began (or
// absent, for a branch never pushed), so no commit the reviewers did not
// see goes with it, whatever moved since. It goes by the remote's name, so
// to the addresses the name stands for as the push runs (checked against
// the reviewed ones just before), and moves the remote-tracking branch
// as git does.
std::expected<std::string, DeployError> git_push(const ReviewedPush& push) {
  auto r = transport_git("git push", push_words(push), 1u << 20);
  if (!r) return std::unexpected(r.error());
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

std::expected<std::string, DeployError> git_output(const fs::path& repo, const std::vector<std::string>& args,
                                                   std::string_view input, const fs::path& borrowed_objects) {
  auto out = read_git(repo, args, kOutputCap, input, borrowed_objects);
  if (!out) return std::unexpected(out.error());
  if (!out->whole) return std::unexpected(git_error("git " + joined(args) + " printed more than 256 MiB"));
  return std::move(out->text);
}

std::expected<ProcessResult, DeployError> transport_git(std::string_view command, const std::vector<std::string>& words,
                                                        std::size_t stdout_cap) {
  tivra_base::ProcessSpec proc;
  proc.argv = followed_by({"git"}, words);
  // The repository and its objects are those the words name: one the
  // environment named would take the place of the repository reviewed, or
  // of a store's objects.
  proc.env_remove = {"GIT_DIR",          "GIT_WORK_TREE",  "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                     "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_INDEX_FILE", "GIT_NAMESPACE",  "GIT_SHALLOW_FILE",
                     "GIT_GRAFT_FILE",   "GIT_REPLACE_REF_BASE"};
  proc.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  proc.deadline = git_timeout();
  proc.stdout_cap = stdout_cap;
  auto r = tivra_base::run_process(proc);
  if (!r) return std::unexpected(DeployError{DeployError::Kind::Io, std::string(command) + ": " + r.error().message()});
  if (r->timed_out) return std::unexpected(DeployError{DeployError::Kind::Timeout, std::string(command) + " timed out"});
  return std::move(*r);
}

std::string push_preview(const ReviewedPush& push) { return "git " + joined(push_words(push)); }

std::string addresses_of(const ReviewedPush& push) {
  std::string out;
  for (const auto& address : push.addresses) out += (out.empty() ? "" : ", ") + address;
  return out;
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
  // The remote still names exactly the addresses reviewed: pointed
  // elsewhere since, it is sent nothing.
  auto addresses = read_push_addresses(*repo, push.remote);
  if (!addresses) return std::unexpected(addresses.error());
  if (push.address_pin.empty() || addresses->pin != push.address_pin)
    return std::unexpected(git_error(push.remote + " no longer pushes where it did when reviewed (now " +
                                     joined(addresses->shown) + "); nothing pushed"));
  // For a branch the remote lacks, the remote still has each commit the
  // reviewers were not shown for that reason: one deleted there since
  // would go out with the push.
  if (push.base.empty())
    if (auto kept = remote_still_has(*repo, push.remote, addresses->full, push.branch, push.boundary); !kept)
      return std::unexpected(kept.error());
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

  // Where the push goes, as it is when the review runs.
  auto addresses = read_push_addresses(*repo, req.remote);
  if (!addresses) return std::unexpected(addresses.error());
  auto input = collect(*repo, req.remote, addresses->full, branch, head);
  if (!input) return std::unexpected(input.error());
  ReviewedPush reviewed{*repo,           req.remote,      branch,          head,
                        input->base,     addresses->shown, addresses->pin, input->boundary};
  auto text = review_text(reviewed, *input);
  if (!text) {
    // Held for its size before any review: a reviewer could read only part
    // of it, so none is asked, and the owner confirms it or not.
    std::string held_for = text.error() + (input->held_for.empty() ? "" : " " + input->held_for);
    return AwaitingApproval{std::move(reviewed), std::move(held_for),
                            "\u2022 no reviewer asked: the push is too large for them to read whole\n", 0, 0, false};
  }
  std::string prompt = std::move(*text);
  // The reviewers are sent the prompt less its secrets (the one scrubber
  // reads it as every log and prompt is read): where a commit the push
  // carries holds one, their approval covers a text other than the one
  // pushed, so the owner confirms it. Ordinary code and prose naming a
  // token or a password hold none, and a secret a commit takes out is none
  // the push carries.
  const bool reviewed_whole = !tivra_base::holds_a_secret(lines_the_push_keeps(prompt));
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
  std::string held_for = input->held_for;
  if (!reviewed_whole)
    held_for += std::string(held_for.empty() ? "" : " ") +
                "The reviewers read it with what looks like a credential taken out.";
  if (is_catastrophic_push(req.force, branch) || !autodeploy || !auto_push(mode) || !held_for.empty())
    return AwaitingApproval{std::move(reviewed), std::move(held_for), summarise(record), score.approvals, score.reviewed};
  auto transcript = push_reviewed(reviewed);
  if (!transcript) return std::unexpected(transcript.error());
  return Pushed{std::move(*transcript), score.approvals, score.reviewed};
}

}  // namespace deploy
