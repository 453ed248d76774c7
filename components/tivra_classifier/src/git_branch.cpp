// What a line's git commands do to branches ("git branch", and the force
// moves of checkout, switch and fetch, and a fetch's prune), read as git reads its
// options: short options clustered or apart ("-df", "-d -f"), long options
// and the abbreviations git accepts for them ("--del", "--forc"), anywhere
// after the subcommand up to "--", in every command the line runs.
#include <algorithm>
#include <optional>
#include <vector>

#include "command_words.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/git_head_options.hpp"

namespace tivra_classifier::classifier {

namespace {

struct BranchFlags {
  bool remove = false;
  bool force = false;
  bool move_or_copy = false;
};

// What one option word of "git branch" says.
BranchFlags branch_option_flags(std::string_view word) {
  BranchFlags f;
  if (word.starts_with("--")) {
    f.remove = words::long_option_is(word, "delete");
    f.force = words::long_option_is(word, "force");
    f.move_or_copy = words::long_option_is(word, "move") || words::long_option_is(word, "copy");
    return f;
  }
  if (word.size() < 2 || word.front() != '-') return f;
  for (std::size_t c = 1; c < word.size(); ++c) {
    const char o = word[c];
    if (o == 'u') break;  // the rest of the cluster is the upstream's name
    if (o == 'd' || o == 'D') f.remove = true;
    if (o == 'D' || o == 'f' || o == 'M' || o == 'C') f.force = true;
    if (o == 'm' || o == 'M' || o == 'c' || o == 'C') f.move_or_copy = true;
  }
  return f;
}

// Whether one option word forces a branch into place: the cluster letter
// `force` ("-B" of checkout, "-C" of switch) before `create`, the lower-case
// letter that takes the rest of the cluster as the new branch's name; or
// the long option `force_long` where the subcommand has one.
bool forces_creation(std::string_view word, char force, char create, std::string_view force_long) {
  if (word.starts_with("--")) return !force_long.empty() && words::long_option_is(word, force_long);
  if (word.size() < 2 || word.front() != '-') return false;
  for (std::size_t c = 1; c < word.size(); ++c) {
    if (word[c] == force) return true;
    if (word[c] == create) return false;
  }
  return false;
}

// A fetch option word that forces its refspecs (-f, --force, in a cluster
// up to the letters whose value is the rest of it: depth, jobs, server option).
bool forces_fetch(std::string_view word) {
  if (word.starts_with("--")) return words::long_option_is(word, "force");
  if (word.size() < 2 || word.front() != '-') return false;
  for (std::size_t c = 1; c < word.size(); ++c) {
    if (word[c] == 'f') return true;
    if (word[c] == 'j' || word[c] == 'o') return false;
  }
  return false;
}
// A fetch or pull option word that prunes: every ref under a refspec's
// destination that the remote no longer has is deleted (-p, --prune, in a
// cluster up to the letters whose value is the rest of it).
bool prunes(std::string_view word) {
  if (word.starts_with("--")) return words::long_option_is(word, "prune");
  if (word.size() < 2 || word.front() != '-') return false;
  for (std::size_t c = 1; c < word.size(); ++c) {
    if (word[c] == 'p') return true;
    if (std::string_view("joSsX").find(word[c]) != std::string_view::npos) return false;
  }
  return false;
}

// A refspec whose destination is a local branch ("main:main",
// "+HEAD~1:refs/heads/main"), not a remote-tracking branch or a tag.
bool names_local_branch(std::string_view refspec) {
  const auto colon = refspec.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view dst = refspec.substr(colon + 1);
  return !dst.empty() && !dst.starts_with("refs/remotes/") && !dst.starts_with("refs/tags/");
}

// What the words of one command say from any word on, read once from the
// last word back and kept as running counts, so each git word of a command
// asks in constant time: a command of many git words ("git -C git -C …",
// "git checkout git checkout …") costs its length, not its length per git
// word.
class GitWordsFromEnd {
 public:
  explicit GitWordsFromEnd(const std::vector<std::string>& w) : n_(w.size()) {
    past_options_.assign(n_ + 2, n_);
    flags_from_.assign(n_ + 1, BranchFlags{});
    next_dashdash_.assign(n_ + 1, n_);
    for (auto* counts : {&checkout_force_, &switch_force_, &fetch_force_, &fetch_prune_, &spec_local_, &spec_plus_,
                         &word_local_, &word_plus_})
      counts->assign(n_ + 1, 0);
    for (std::size_t i = n_; i-- > 0;) {
      const std::string_view word = w[i];
      const bool option = word.size() > 1 && word.front() == '-';
      past_options_[i] = word.starts_with("-") ? past_option_at(word, i) : i;
      next_dashdash_[i] = word == "--" ? i : next_dashdash_[i + 1];
      const bool local = names_local_branch(word);
      const bool plus = local && word.starts_with("+");
      word_local_[i] = word_local_[i + 1] + (local ? 1 : 0);
      word_plus_[i] = word_plus_[i + 1] + (plus ? 1 : 0);
      spec_local_[i] = spec_local_[i + 1] + (local && !option ? 1 : 0);
      spec_plus_[i] = spec_plus_[i + 1] + (plus && !option ? 1 : 0);
      checkout_force_[i] = checkout_force_[i + 1] + (forces_creation(word, 'B', 'b', "") ? 1 : 0);
      switch_force_[i] = switch_force_[i + 1] + (forces_creation(word, 'C', 'c', "force-create") ? 1 : 0);
      fetch_force_[i] = fetch_force_[i + 1] + (forces_fetch(word) ? 1 : 0);
      fetch_prune_[i] = fetch_prune_[i + 1] + (prunes(word) ? 1 : 0);
      if (word == "--") continue;
      const BranchFlags here = branch_option_flags(word), rest = flags_from_[i + 1];
      flags_from_[i] = {here.remove || rest.remove, here.force || rest.force, here.move_or_copy || rest.move_or_copy};
    }
  }

  // The first word from `k` that no git option takes: the subcommand
  // ("--help" stands for one); none where an option ends git first.
  std::size_t subcommand_at(std::size_t k) const { return past_options_[k]; }
  // What the branch options from `k` up to "--" say.
  const BranchFlags& branch_flags_from(std::size_t k) const { return flags_from_[k]; }

  // "checkout -B" or "switch -C" among the options from `k` up to "--": the
  // branch is made to point at the start point whether or not it exists,
  // whatever it held.
  bool force_creates_from(std::size_t k, std::string_view sub) const {
    const auto& counts = sub == "checkout" ? checkout_force_ : switch_force_;
    return counts[k] - counts[next_dashdash_[k]] > 0;
  }

  // A refspec from `k` on that fetch may force onto a local branch: "+src:dst",
  // or any "src:dst" under -f/--force; or, under -p/--prune, that deletes
  // the local branches its destination covers and the remote lacks
  // ("refs/heads/*:refs/heads/*"). Options end at "--"; every word after it
  // is a refspec.
  bool fetch_forces_branch_from(std::size_t k) const {
    const std::size_t dd = next_dashdash_[k];
    const bool force = fetch_force_[k] - fetch_force_[dd] > 0 || fetch_prune_[k] - fetch_prune_[dd] > 0;
    const std::size_t after = dd < n_ ? dd + 1 : n_;
    const int local = (spec_local_[k] - spec_local_[dd]) + word_local_[after];
    const int plus = (spec_plus_[k] - spec_plus_[dd]) + word_plus_[after];
    return plus > 0 || (force && local > 0);
  }

 private:
  // Where git's command is for its option `word` at `i`, the words after
  // it read already.
  std::size_t past_option_at(std::string_view word, std::size_t i) const {
    const GitHeadMatch match = match_git_head_option(word);
    if (match.option && match.option->effect == GitHeadEffect::Command) return i;
    if (match.option && match.option->effect == GitHeadEffect::Ends) return n_;
    return past_options_[i + (match.takes_next ? 2 : 1)];
  }

  std::size_t n_;
  std::vector<std::size_t> past_options_;
  std::vector<BranchFlags> flags_from_;
  std::vector<std::size_t> next_dashdash_;
  std::vector<int> checkout_force_, switch_force_, fetch_force_, fetch_prune_, spec_local_, spec_plus_, word_local_, word_plus_;
};

BranchChange change_of(const std::vector<std::string>& w) {
  // Any git word may begin a git call ("sudo git …", "xargs git …"), and
  // the options read after each reach to the end of the command.
  std::optional<GitWordsFromEnd> from_end;
  BranchChange worst = BranchChange::None;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (words::program_name(words::command_word(w[k])) != "git") continue;
    if (!from_end) from_end.emplace(w);
    const std::size_t at = from_end->subcommand_at(k + 1);
    if (at >= w.size()) continue;
    const std::string_view sub = w[at];
    if (((sub == "checkout" || sub == "switch") && from_end->force_creates_from(at + 1, sub)) ||
        ((sub == "fetch" || sub == "pull") && from_end->fetch_forces_branch_from(at + 1))) {
      worst = std::max(worst, BranchChange::ForceMove);
      continue;
    }
    if (sub != "branch") continue;
    const BranchFlags f = from_end->branch_flags_from(at + 1);
    BranchChange change = BranchChange::None;
    if (f.remove) change = f.force ? BranchChange::ForceDelete : BranchChange::Delete;
    // Forcing anything but a delete points a branch somewhere else, or
    // replaces one with another: the commits only it held drop away.
    else if (f.force) change = BranchChange::ForceMove;
    else if (f.move_or_copy) change = BranchChange::Rename;
    worst = std::max(worst, change);
  }
  return worst;
}

}  // namespace

BranchChange git_branch_change(std::string_view text) {
  BranchChange worst = BranchChange::None;
  const auto reading = words::shared_words(with_plain_variable_names(text));
  for (const auto& cmd : reading->commands) {
    worst = std::max(worst, change_of(cmd.words));
  }
  return worst;
}

}  // namespace tivra_classifier::classifier
