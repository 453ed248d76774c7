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

BranchChange change_of(const std::vector<std::string>& w) {
  // Any git word may begin a git call ("sudo git …", "xargs git …"), and
  // the options read after each reach to the end of the command. Both are
  // read once, from the last word back: what follows word k is known from
  // what follows word k + 1, so a command of many git words ("git -C git
  // -C …", "git branch git branch …") costs its length, not its length
  // per git word.
  const std::size_t n = w.size();
  std::vector<std::size_t> past_options;  // per word: the first word from there that no git option takes
  std::vector<BranchFlags> flags_from;    // per word: what the branch options from there up to "--" say
  BranchChange worst = BranchChange::None;
  for (std::size_t k = 0; k < n; ++k) {
    if (words::program_name(words::command_word(w[k])) != "git") continue;
    if (past_options.empty()) {
      past_options.assign(n + 2, n);
      flags_from.assign(n + 1, BranchFlags{});
      for (std::size_t i = n; i-- > 0;) {
        past_options[i] = w[i].starts_with("-") ? past_options[i + (git_option_takes_value(w[i]) ? 2 : 1)] : i;
        if (w[i] == "--") continue;
        const BranchFlags word = branch_option_flags(w[i]), rest = flags_from[i + 1];
        flags_from[i] = {word.remove || rest.remove, word.force || rest.force, word.move_or_copy || rest.move_or_copy};
      }
    }
    const std::size_t at = past_options[k + 1];
    if (at >= n || w[at] != "branch") continue;
    const BranchFlags f = flags_from[at + 1];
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
