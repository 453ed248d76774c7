// What a line's git commands do to branches ("git branch", and the force
// moves of checkout, switch and fetch), read as git reads its
// options: short options clustered or apart ("-df", "-d -f"), long options
// and the abbreviations git accepts for them ("--del", "--forc"), anywhere
// after the subcommand up to "--", in every command the line runs.
#include <algorithm>

#include "command_words.hpp"
#include "tivra_classifier/classifier.hpp"

namespace tivra_classifier::classifier {

namespace {

// Global options of git that take the next word as their value.
bool git_option_takes_value(std::string_view word) {
  return word == "-C" || word == "-c" || word == "--git-dir" || word == "--work-tree" || word == "--namespace" ||
         word == "--super-prefix" || word == "--config-env";
}

struct BranchFlags {
  bool remove = false;
  bool force = false;
  bool move_or_copy = false;
};

BranchFlags read_branch_options(const std::vector<std::string>& w, std::size_t from) {
  BranchFlags f;
  for (std::size_t k = from; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (word == "--") break;
    if (word.starts_with("--")) {
      if (words::long_option_is(word, "delete")) f.remove = true;
      if (words::long_option_is(word, "force")) f.force = true;
      if (words::long_option_is(word, "move") || words::long_option_is(word, "copy")) f.move_or_copy = true;
      continue;
    }
    if (word.size() < 2 || word.front() != '-') continue;
    for (std::size_t c = 1; c < word.size(); ++c) {
      const char o = word[c];
      if (o == 'u') break;  // the rest of the cluster is the upstream's name
      if (o == 'd' || o == 'D') f.remove = true;
      if (o == 'D' || o == 'f' || o == 'M' || o == 'C') f.force = true;
      if (o == 'm' || o == 'M' || o == 'c' || o == 'C') f.move_or_copy = true;
    }
  }
  return f;
}

// "checkout -B" and "switch -C" / "--force-create": the branch is made to
// point at the start point whether or not it exists, whatever it held.
bool force_creates(const std::vector<std::string>& w, std::size_t from, std::string_view sub) {
  const char force = sub == "checkout" ? 'B' : 'C';
  const char create = sub == "checkout" ? 'b' : 'c';
  for (std::size_t k = from; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (word == "--") break;
    if (word.starts_with("--")) {
      if (sub == "switch" && words::long_option_is(word, "force-create")) return true;
      continue;
    }
    if (word.size() < 2 || word.front() != '-') continue;
    for (std::size_t c = 1; c < word.size(); ++c) {
      if (word[c] == force) return true;
      if (word[c] == create) break;  // the rest of the cluster is the new branch's name
    }
  }
  return false;
}

// A refspec that fetch may force onto a local branch: "+src:dst", or any
// "src:dst" under -f/--force, where dst is not a remote-tracking branch or
// a tag ("main:main", "+HEAD~1:refs/heads/main").
bool fetch_forces_branch(const std::vector<std::string>& w, std::size_t from) {
  bool force = false;
  std::vector<std::string_view> specs;
  bool operands = false;
  for (std::size_t k = from; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (!operands && word == "--") {
      operands = true;
    } else if (!operands && word.starts_with("--")) {
      force = force || words::long_option_is(word, "force");
    } else if (!operands && word.size() > 1 && word.front() == '-') {
      for (std::size_t c = 1; c < word.size(); ++c) {
        if (word[c] == 'f') force = true;
        // Values that follow in the cluster: depth, jobs, server option.
        if (word[c] == 'j' || word[c] == 'o') break;
      }
    } else {
      specs.push_back(word);
    }
  }
  for (std::string_view spec : specs) {
    const auto colon = spec.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view dst = spec.substr(colon + 1);
    if (dst.empty() || dst.starts_with("refs/remotes/") || dst.starts_with("refs/tags/")) continue;
    if (force || spec.starts_with("+")) return true;
  }
  return false;
}

BranchChange change_of(const std::vector<std::string>& w) {
  BranchChange worst = BranchChange::None;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (words::program_name(words::command_word(w[k])) != "git") continue;
    std::size_t at = k + 1;
    while (at < w.size() && w[at].starts_with("-")) at += git_option_takes_value(w[at]) ? 2 : 1;
    if (at >= w.size()) continue;
    const std::string_view sub = w[at];
    if (((sub == "checkout" || sub == "switch") && force_creates(w, at + 1, sub)) ||
        ((sub == "fetch" || sub == "pull") && fetch_forces_branch(w, at + 1))) {
      worst = std::max(worst, BranchChange::ForceMove);
      continue;
    }
    if (sub != "branch") continue;
    const BranchFlags f = read_branch_options(w, at + 1);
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
  const auto reading = words::shared_commands(with_plain_variable_names(text), "");
  for (const auto& cmd : reading->commands) {
    worst = std::max(worst, change_of(cmd.words));
  }
  return worst;
}

}  // namespace tivra_classifier::classifier
