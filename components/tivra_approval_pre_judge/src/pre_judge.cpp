#include "tivra_approval_pre_judge/pre_judge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "line_as_run.hpp"
#include "local_branches.hpp"
#include "restored_paths.hpp"
#include "patterns.hpp"
#include "push_reading.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/line_readings.hpp"
#include "tivra_classifier/shell_line.hpp"
#include "tivra_risk_classifier/git_push.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_vocab/file_place.hpp"

namespace tivra_approval_pre_judge {

namespace {

using tivra_approval_pipeline::ActionContext;
using tivra_approval_pipeline::ComputedFacts;
using tivra_approval_pipeline::PreJudgeBucket;
using tivra_approval_pipeline::PreJudgement;
using tivra_base::Json;
using tivra_base::utf8::trim;

constexpr const char* kUncheckedWhy =
    "This line is too long or too involved for Tivra to check in full, so only you decide whether it runs.";
constexpr const char* kStepWhy =
    "This runs a step on your " TIVRA_COMPUTER " as part of the task you set; its exact effect needs a closer look.";

PreJudgeBucket bucket_for_tier(int tier) {
  if (tier == 0) return PreJudgeBucket::Routine;
  if (tier == 1) return PreJudgeBucket::Catastrophe;
  return PreJudgeBucket::Review;
}

// The shell call's line as bash gets it, when it holds more than blanks.
std::optional<std::string> given_shell_line(const ActionContext& ctx) {
  if (ctx.tool_name != "Bash") return std::nullopt;
  std::optional<std::string> raw = ctx.command;
  if (!raw && ctx.tool_input.is_object()) {
    auto it = ctx.tool_input.find("command");
    if (it != ctx.tool_input.end() && it->is_string()) raw = it->get<std::string>();
  }
  if (!raw || trim(*raw).empty()) return std::nullopt;
  return raw;
}

enum class MergeKind { None, PullRequest, Git };

// A line judged as a merge runs one "git merge" or "gh pr merge" and
// nothing else, the program called directly: no variables set in front of
// it and no options of git's own, which can make it run another program
// ("-c core.hooksPath=…", "GIT_EXEC_PATH=…"). A line holding a line feed,
// "$", "&", ";", "<", ">", a backquote or "|" anywhere, quoted or not, is
// never one: what a variable or a redirect brings into the merge's message
// is not what the line shows.
// Its words are those bash makes (a glob the names it matches: with a
// file named "--admin" in the folder, "gh pr merge 7 --adm?n" merges past
// the repository's rules), and a word whose names cannot all be told, or
// that bash may give the program as an option, makes it no merge.
MergeKind merge_kind(const std::string& cmd, const tivra_classifier::ShellLine& line, const LineAsRunOnce& run) {
  if (cmd.find_first_of("\n$&;<>`|") != std::string::npos) return MergeKind::None;
  if (line.commands.size() != 1 || line.substitution || line.redirect || line.comment || line.grouping ||
      !line.complete)
    return MergeKind::None;
  const auto& written = line.commands.front().words;
  auto written_word = [&](std::size_t k) { return k < written.size() ? std::string_view(written[k].text) : std::string_view(); };
  const bool pull_request = written_word(0) == "gh" && written_word(1) == "pr";
  if (!pull_request && written_word(0) != "git") return MergeKind::None;
  const tivra_classifier::LineAsRun& as_run = run.get();
  if (as_run.unread || as_run.commands.size() != 1 || as_run.commands.front().unknown) return MergeKind::None;
  const auto& w = as_run.commands.front().words;
  auto word = [&](std::size_t k) { return k < w.size() ? std::string_view(w[k]) : std::string_view(); };
  if (word(0) == "gh" && word(1) == "pr" && word(2) == "merge")
    return tivra_classifier::classifier::gh::merges_own_pull_request(w) ? MergeKind::PullRequest : MergeKind::None;
  if (word(0) == "git" && word(1) == "merge") return MergeKind::Git;
  return MergeKind::None;
}

// The file a file tool names: its path, when it gives one as text.
std::optional<std::string> named_file(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  for (const char* key : {"file_path", "path", "notebook_path"}) {
    auto it = input.find(key);
    if (it == input.end()) continue;
    if (!it->is_string()) return std::nullopt;
    const auto& path = it->get_ref<const std::string&>();
    return tivra_base::utf8::is_valid(path) ? path : tivra_base::utf8::lossy_decode(path);
  }
  return std::nullopt;
}

// Where a call runs and whose project it is: a relative path counts from
// the call's folder, and only the session's workspace is the project (a
// folder the call names for itself never is).
struct CallPlaces {
  std::string folder;
  std::string workspace;
};

// "<verb> the file "<name>" <where it lies>": in this project, or the
// folder it is in when that is outside the session's workspace.
std::optional<std::string> file_headline(std::string_view verb, const Json& input, const CallPlaces& places) {
  const auto path = named_file(input);
  if (!path) return std::nullopt;
  const std::string name = basename(*path);
  if (name.empty()) return std::nullopt;
  const std::string place = tivra_vocab::file_place_here(*path, places.folder, places.workspace);
  return fmt::format("{} the file \"{}\"{}{}", verb, name, place.empty() ? "" : " ", place);
}

std::string tool_headline(const std::string& tool, const Json& input, const std::string& reason,
                          const CallPlaces& places) {
  if (tool == "Read" || tool == "NotebookRead")
    return file_headline("Read", input, places).value_or("Look at files on your " TIVRA_COMPUTER);
  if (tool == "Glob" || tool == "Grep") return "Look at files on your " TIVRA_COMPUTER;
  if (tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit")
    return file_headline("Change", input, places).value_or("Change a file in this project");
  if (tool == "Task" || tool == "Agent") return "Start a helper to work on this";
  if (tool == "WebFetch" || tool == "WebSearch") return "Look something up online";
  if (tool == "Bash") {
    std::string headline = reason_headline(reason);
    if (headline.empty() || looks_like_jargon(headline)) return "Run a step on your " TIVRA_COMPUTER " for this task";
    return headline;
  }
  return fmt::format("Use the {} tool", tool);
}

CallPlaces call_places(const ActionContext& ctx) {
  return {tivra_base::utf8::lossy_decode(ctx.cwd.native()), tivra_base::utf8::lossy_decode(ctx.workspace.native())};
}

std::string plain_why(const std::string& reason) {
  std::string why(trim(reason));
  if (why.empty() || looks_like_jargon(why)) return kStepWhy;
  return why;
}

void set_reversibility(ComputedFacts& facts, PreJudgeBucket bucket, bool push) {
  switch (bucket) {
    case PreJudgeBucket::Review:
      facts.reversibility = "Whether this can be safely undone needs a closer look.";
      facts.reversible = false;
      break;
    case PreJudgeBucket::Catastrophe:
      facts.reversibility = push ? "This would force-overwrite the main branch and could permanently erase commits "
                                   "saved nowhere else."
                                 : "This cannot be undone.";
      facts.reversible = false;
      break;
    case PreJudgeBucket::Routine:
      facts.reversibility = push ? "This only adds your commits to the server copy; nothing already there is "
                                   "overwritten."
                                 : "This is read-only or can be undone, so it is safe to run automatically.";
      facts.reversible = true;
      break;
  }
}

void safety_path_texts(ComputedFacts& facts, const std::string& path) {
  if (path.empty()) {
    facts.headline = "Change files that may control Tivra's safety checks";
    facts.why = "git could not tell which files this would put back or take away, and they may include the "
                "project's agent settings or hooks, which control Tivra's safety checks.";
    return;
  }
  facts.headline = "Change a file that controls Tivra's safety checks: " + basename(path);
  facts.why = fmt::format("This would put back or take away \"{}\", a file that controls Tivra's safety checks "
                          "(the project's agent settings or hooks).",
                          tivra_base::utf8::is_valid(path) ? path : tivra_base::utf8::lossy_decode(path));
}

// A routine line that has gh delete a pull request's local branch while
// some local branch holds unpushed work is reviewed instead: true when it
// changed the judgement.
bool keep_unpushed_branches(PreJudgement& judged, const tivra_classifier::ShellLine& line, const LineAsRunOnce& run,
                            const std::filesystem::path& folder, const GitRunner& git) {
  if (judged.bucket != PreJudgeBucket::Routine || !gh_deletes_local_branch(line, run) ||
      !local_branches_hold_unpushed_work(folder, git))
    return false;
  judged.bucket = PreJudgeBucket::Review;
  judged.facts.headline = "Delete a pull request's branch on this " TIVRA_COMPUTER " as well";
  judged.facts.why = "GitHub's command line also deletes the pull request's local branch, as \"git branch -D\" "
                     "does, and a local branch here holds commits that were never pushed (or has no upstream): "
                     "commits saved only there could be lost for good.";
  set_reversibility(judged.facts, judged.bucket, false);
  return true;
}

int strictness(PreJudgeBucket bucket) {
  switch (bucket) {
    case PreJudgeBucket::Routine: return 0;
    case PreJudgeBucket::Review: return 1;
    case PreJudgeBucket::Catastrophe: return 2;
  }
  return 2;
}

PreJudgeBucket stricter(PreJudgeBucket a, PreJudgeBucket b) { return strictness(b) > strictness(a) ? b : a; }

// The repository's own remote.<name>.mirror or remote.<name>.push change
// what a push sends: such a push is never plain, and with no refspec of its
// own it writes what the settings name.
PushReading with_remote_settings(PushReading push, const std::optional<GitProbe>& probe) {
  if (!probe || (!probe->mirror_remote && probe->remote_push_refspecs.empty())) return push;
  push.force = PushForce::Force;
  if (push.targets.empty()) {
    for (const auto& refspec : probe->remote_push_refspecs) {
      const std::string destination = tivra_risk_classifier::read_refspec(refspec).destination;
      if (!destination.empty()) push.targets.push_back(branch_of_ref(destination));
    }
  }
  return push;
}

// The branches a push writes: its targets ("HEAD" and "@" standing for the
// current branch), else the current branch.
std::vector<std::string> branches_written(const PushReading& push, const GitProbe& probe) {
  if (push.targets.empty()) return {probe.branch};
  std::vector<std::string> out;
  for (const auto& t : push.targets) out.push_back(t == "HEAD" || t == "@" ? probe.branch : t);
  return out;
}

// Where a push goes when that is not one of the repository's own remotes:
// the URL or path it names, or the remote its branch is set to push to
// when no such remote is configured. Without a probe only a push that
// names no repository is taken to go to the repository's own.
std::optional<std::string> foreign_destination(const PushReading& push, const std::optional<GitProbe>& probe) {
  if (!probe) return push.destination;
  const std::string destination = push.destination.value_or(probe->default_push_remote);
  if (is_own_remote(*probe, destination)) return std::nullopt;
  return destination;
}

PreJudgeBucket push_bucket_to(const PushReading& push, const std::optional<GitProbe>& probe, int tier) {
  const bool t1 = tier == 0;
  if (tier == 1) return PreJudgeBucket::Catastrophe;
  if (push.force == PushForce::Plain) {
    // Deleting a ref on the server is never routine: work held only there goes with it.
    if (push.deletes) return PreJudgeBucket::Review;
    if (!probe || !probe->ahead_behind) return t1 ? PreJudgeBucket::Routine : PreJudgeBucket::Review;
    if (probe->ahead_behind->first == 0) return PreJudgeBucket::Routine;
    return t1 ? PreJudgeBucket::Routine : PreJudgeBucket::Review;
  }
  if (!probe || !probe->default_branch) return PreJudgeBucket::Review;
  const std::vector<std::string> written = branches_written(push, *probe);
  if (std::find(written.begin(), written.end(), *probe->default_branch) != written.end())
    return PreJudgeBucket::Catastrophe;
  const bool current_only =
      std::all_of(written.begin(), written.end(), [&](const std::string& b) { return b == probe->branch; });
  if (push.force == PushForce::LeaseOnly && probe->ahead_behind && probe->ahead_behind->first == 0 && current_only)
    return PreJudgeBucket::Routine;
  return PreJudgeBucket::Review;
}

// A push to anywhere but the repository's own remotes sends the whole
// repository to a place the project does not name: never routine.
PreJudgeBucket push_bucket(const PushReading& push, const std::optional<GitProbe>& probe, int tier) {
  const PreJudgeBucket bucket = push_bucket_to(push, probe, tier);
  if (foreign_destination(push, probe)) return stricter(bucket, PreJudgeBucket::Review);
  return bucket;
}

// The branch a push's texts name: the server's main branch when it writes
// that, else the first it writes.
std::string shown_target(const PushReading& push, const GitProbe& probe) {
  const std::vector<std::string> written = branches_written(push, probe);
  if (probe.default_branch && std::find(written.begin(), written.end(), *probe.default_branch) != written.end())
    return *probe.default_branch;
  return written.front();
}

void push_texts(ComputedFacts& facts, const PushReading& push, const std::optional<GitProbe>& probe,
                PreJudgeBucket bucket) {
  const bool plain = push.force == PushForce::Plain;
  if (const auto elsewhere = foreign_destination(push, probe); elsewhere && bucket != PreJudgeBucket::Catastrophe) {
    facts.headline = "Send this project's code to a place that is not one of its servers";
    if (!probe) {
      facts.why = fmt::format("This sends the repository's commits to \"{}\". Its git state could not be read, so "
                              "whether that is one of its own remotes cannot be confirmed. It is not safe to run "
                              "without a closer look.",
                              tivra_risk_classifier::location_as_shown(*elsewhere));
    } else {
      facts.why = fmt::format("Repository \"{}\", branch \"{}\": sends your commits to \"{}\", which is not one "
                              "of this repository's remotes, so the code leaves this " TIVRA_COMPUTER
                              " for a place the project does not name.",
                              probe->repo, shown_target(push, *probe), tivra_risk_classifier::location_as_shown(*elsewhere));
    }
    return;
  }
  if (!plain) facts.headline = "Force-update a branch on the code server";
  else if (push.deletes) facts.headline = "Delete a branch or tag on the code server";
  else facts.headline = "Send your saved work to the code server";
  if (!probe) {
    facts.why = "This repository's git state could not be read, so the effect on your work cannot be confirmed. It "
                "is not safe to run without a closer look.";
    return;
  }
  const std::string target = shown_target(push, *probe);
  const std::uint32_t ahead = probe->ahead_behind ? probe->ahead_behind->second : 0;
  const std::optional<std::uint32_t> behind =
      probe->ahead_behind ? std::optional<std::uint32_t>(probe->ahead_behind->first) : std::nullopt;
  if (plain && push.deletes) {
    facts.why = fmt::format("Repository \"{}\": this deletes \"{}\" from the server, and commits saved only there "
                            "could be lost.",
                            probe->repo, target);
  } else if (plain) {
    facts.why = fmt::format("Repository \"{}\", branch \"{}\": sends {} commit(s) to the server. Existing server work "
                            "is kept (this only adds).",
                            probe->repo, target, ahead);
  } else if (bucket == PreJudgeBucket::Routine) {
    facts.why = fmt::format("Repository \"{}\", branch \"{}\": {} of your commits would replace the server copy. "
                            "Nothing on the server would be lost (it is fully contained in your copy).",
                            probe->repo, target, ahead);
  } else if (bucket == PreJudgeBucket::Catastrophe) {
    facts.why = fmt::format("Repository \"{}\", branch \"{}\" (the project's main branch): forcing this would replace "
                            "the server's history and could permanently erase commits that are saved nowhere else.",
                            probe->repo, target);
  } else if (behind && *behind > 0) {
    facts.why = fmt::format("Repository \"{}\", branch \"{}\": the server has {} commit(s) that your copy does not, "
                            "and forcing this would erase them.",
                            probe->repo, target, *behind);
  } else {
    facts.why = fmt::format("Repository \"{}\", branch \"{}\": this force-overwrites the branch on the server; the "
                            "effect on existing commits needs a closer look.",
                            probe->repo, target);
  }
}

void push_git_facts(ComputedFacts& facts, const std::optional<GitProbe>& probe) {
  if (!probe) return;
  if (probe->ahead_behind) {
    facts.behind = probe->ahead_behind->first;
    facts.ahead = probe->ahead_behind->second;
    facts.fast_forward = facts.behind == 0;
  }
  facts.merged = probe->merged;
  facts.would_drop = probe->ahead_behind ? facts.behind > 0 : false;
}

// A push is judged in the repository of each folder it may run in (a
// "cd" of the line, git's -C), up to this many; past them, or where the
// line does not tell, it is judged as one whose git state is unknown.
constexpr std::size_t kMaxProbedFolders = 4;
// One line's pushes are probed in this many folders at most, each folder
// once by its real path: the pushes past them are judged as ones whose
// git state is unknown, so a line of many pushes starts a bounded number
// of git runs.
constexpr std::size_t kMaxProbedFoldersPerLine = 4;

// The probes of one judgement: each folder probed once, known by its real
// path ("a/b/a" through links to "." is the call's folder), and no more
// than `kMaxProbedFoldersPerLine` of them.
class LineProbes {
 public:
  explicit LineProbes(const GitProber& prober) : prober_(prober) {}

  std::optional<GitProbe> operator()(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    const std::string key = ec ? folder : real.string();
    if (const auto it = probed_.find(key); it != probed_.end()) return it->second;
    if (probed_.size() >= kMaxProbedFoldersPerLine) return std::nullopt;
    auto probe = prober_(folder);
    probed_.emplace(key, probe);
    return probe;
  }

 private:
  const GitProber& prober_;
  std::map<std::string, std::optional<GitProbe>> probed_;
};

struct JudgedPush {
  PushReading push;
  std::optional<GitProbe> probe;
  PreJudgeBucket bucket = PreJudgeBucket::Review;
};

// The push judged where it runs: the strictest of its folders.
JudgedPush judge_push(const PushReading& read, LineProbes& prober, int tier) {
  std::vector<std::optional<GitProbe>> probes;
  if (read.folders.size() <= kMaxProbedFolders) {
    for (const std::string& folder : read.folders) probes.push_back(prober(folder));
  }
  if (probes.empty()) probes.emplace_back();
  std::optional<JudgedPush> worst;
  for (auto& probe : probes) {
    PushReading push = with_remote_settings(read, probe);
    const PreJudgeBucket bucket = push_bucket(push, probe, tier);
    if (!worst || strictness(bucket) > strictness(worst->bucket)) worst = JudgedPush{std::move(push), std::move(probe), bucket};
  }
  return std::move(*worst);
}

// A line that runs its one push and nothing else is judged as that push,
// unless its tier leaves it to the owner. A line that runs anything more
// keeps at least its tier's bucket: each push may make it stricter, never
// less strict, and the texts describe the whole line unless a push is what
// blocks it.
void judge_pushes(PreJudgement& judged, const PushLineReading& line, const GitProber& prober,
                  const ActionContext& ctx, const TierVerdict& verdict) {
  ComputedFacts& facts = judged.facts;
  std::optional<JudgedPush> worst;
  LineProbes probes(prober);
  for (const auto& read : line.pushes) {
    JudgedPush push = judge_push(read, probes, verdict.tier_index);
    if (!worst || strictness(push.bucket) > strictness(worst->bucket)) worst = std::move(push);
  }
  push_git_facts(facts, worst->probe);
  const PreJudgeBucket line_bucket = judged.bucket;
  const bool as_the_push = line.alone && !verdict.owner_only && !verdict.carries_secret;
  judged.bucket = as_the_push ? worst->bucket : stricter(line_bucket, worst->bucket);
  if (as_the_push || (judged.bucket == PreJudgeBucket::Catastrophe && line_bucket != PreJudgeBucket::Catastrophe)) {
    push_texts(facts, worst->push, worst->probe, judged.bucket);
    set_reversibility(facts, judged.bucket, true);
    return;
  }
  facts.headline = tool_headline(ctx.tool_name, ctx.tool_input, verdict.reason, call_places(ctx));
  facts.why = plain_why(verdict.reason);
  facts.review_reason = std::string(trim(verdict.reason));
  set_reversibility(facts, judged.bucket, false);
}

}  // namespace

PreJudgeService::PreJudgeService() : PreJudgeService(classify_tier, probe_git_once_per_folder) {}

PreJudgeService::PreJudgeService(TierClassifier classifier, GitProber prober, GitRunner git)
    : classifier_(std::move(classifier)), prober_(std::move(prober)), git_(std::move(git)) {}

PreJudgement PreJudgeService::pre_judge(const ActionContext& ctx) const {
  // The gate and the readings below take the line's one reading, and share
  // one budget of work: past it, a catastrophe already found is blocked,
  // and anything else is the owner's call.
  const tivra_classifier::LineReadings readings;
  PreJudgement judged = judge(ctx);
  if (tivra_classifier::judgement_out_of_work() && judged.bucket != PreJudgeBucket::Catastrophe) {
    const bool owners_already = judged.needs_owner;
    judged.bucket = PreJudgeBucket::Review;
    judged.needs_owner = true;
    if (!owners_already) {
      judged.facts.why = kUncheckedWhy;
      set_reversibility(judged.facts, judged.bucket, false);
    }
  }
  return judged;
}

PreJudgement PreJudgeService::judge(const ActionContext& ctx) const {
  const TierVerdict verdict = classifier_(ctx.tool_name, ctx.tool_input, ctx.command_text, ctx.untrusted_workspace, ctx.cwd);
  PreJudgement judged;
  judged.bucket = bucket_for_tier(verdict.tier_index);
  judged.needs_owner = verdict.owner_only && judged.bucket == PreJudgeBucket::Review;
  ComputedFacts& facts = judged.facts;
  // Past the judgement's budget the line is read no further: only a
  // catastrophe the gate found, or the owner, decides it.
  if (tivra_classifier::judgement_out_of_work()) {
    facts.headline = tool_headline(ctx.tool_name, ctx.tool_input, verdict.reason, call_places(ctx));
    facts.why = judged.bucket == PreJudgeBucket::Catastrophe ? plain_why(verdict.reason) : kUncheckedWhy;
    facts.review_reason = std::string(trim(verdict.reason));
    set_reversibility(facts, judged.bucket, false);
    return judged;
  }

  // Read as bash runs it, the same text every other judge reads; the
  // texts shown are of the trimmed line.
  const auto given = given_shell_line(ctx);
  const std::optional<std::string> cmd = given ? std::optional<std::string>(trim(*given)) : std::nullopt;
  // The line is read once: each reading below takes that one.
  std::shared_ptr<const tivra_classifier::ShellLine> reading = std::make_shared<const tivra_classifier::ShellLine>();
  if (cmd) reading = tivra_classifier::shared_shell_line(*given);
  // Its commands as bash runs them, where a reading below asks.
  const LineAsRunOnce as_run(reading, given.value_or(std::string()), ctx.cwd);
  MergeKind merge = MergeKind::None;
  PushLineReading pushes;
  if (cmd) {
    facts.hint = scary_hint(*cmd);
    merge = merge_kind(*cmd, *reading, as_run);
    pushes = read_pushes(reading, *cmd, as_run);
  }
  const tivra_classifier::ShellLine& line = *reading;

  if (!pushes.pushes.empty()) {
    judge_pushes(judged, pushes, prober_, ctx, verdict);
    judged.needs_owner = verdict.owner_only && judged.bucket == PreJudgeBucket::Review;
    return judged;
  }
  // A merge is undone by reverting it, unless a rule left the line to the
  // owner alone (a file from outside the workspace sent as the merge's
  // message) or the line carries a secret held in a variable: such a line
  // is judged as it stands.
  if (merge != MergeKind::None && !verdict.owner_only && !verdict.carries_secret) {
    judged.bucket = verdict.tier_index == 1 ? PreJudgeBucket::Catastrophe : PreJudgeBucket::Routine;
    if (merge == MergeKind::PullRequest) {
      facts.headline = "Merge a pull request into the project's main branch";
      facts.why = "This combines an approved pull request into the project's main branch on the server. It can be "
                  "undone by reverting the merge.";
    } else {
      facts.headline = "Merge changes into the current branch";
      facts.why = "This combines changes into your current branch. It can be undone by reverting the merge.";
    }
    set_reversibility(facts, judged.bucket, false);
    keep_unpushed_branches(judged, line, as_run, ctx.cwd, git_);
    return judged;
  }
  // A pathspec names every file it covers: a routine checkout, restore,
  // reset, stash or clean that would put back or take away a file
  // controlling the safety checks is asked about, as naming it is.
  if (cmd && judged.bucket == PreJudgeBucket::Routine) {
    if (const auto changed = safety_path_a_line_changes(line, as_run, ctx.cwd, git_)) {
      judged.bucket = PreJudgeBucket::Review;
      safety_path_texts(facts, changed->path);
      set_reversibility(facts, judged.bucket, false);
      return judged;
    }
    if (keep_unpushed_branches(judged, line, as_run, ctx.cwd, git_)) return judged;
  }
  facts.headline = tool_headline(ctx.tool_name, ctx.tool_input, verdict.reason, call_places(ctx));
  facts.why = plain_why(verdict.reason);
  facts.review_reason = std::string(trim(verdict.reason));
  set_reversibility(facts, judged.bucket, false);
  return judged;
}

std::optional<std::string> scary_hint(const std::string& command) {
  for (const auto& row : patterns::scary_hints())
    if (row.may_match(command) && row.pattern.search(command)) return row.hint;
  return std::nullopt;
}

std::string reason_headline(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {};
  if (auto at = t.find(" \u2014 "); at != std::string_view::npos) t = t.substr(0, at);
  if (auto at = t.find(" - "); at != std::string_view::npos) t = t.substr(0, at);
  return std::string(trim(t));
}

bool looks_like_jargon(std::string_view text) {
  // ASCII lower-casing is enough: every jargon word is ASCII.
  const std::string lower = tivra_base::utf8::ascii_lower(text);
  for (const char* word : {"reviewer", "judge", "ambiguous", "class ", "(class", "side effect", "external effect",
                           "tier", " t3", " t4"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string basename(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (auto at = text.rfind('/'); at != std::string_view::npos) text = text.substr(at + 1);
  return std::string(text);
}

}  // namespace tivra_approval_pre_judge
