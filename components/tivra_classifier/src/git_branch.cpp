// What a line's "git branch" commands do to branches, read as git reads its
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

BranchChange change_of(const std::vector<std::string>& w) {
  BranchChange worst = BranchChange::None;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (words::program_name(words::command_word(w[k])) != "git") continue;
    std::size_t at = k + 1;
    while (at < w.size() && w[at].starts_with("-")) at += git_option_takes_value(w[at]) ? 2 : 1;
    if (at >= w.size() || w[at] != "branch") continue;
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
