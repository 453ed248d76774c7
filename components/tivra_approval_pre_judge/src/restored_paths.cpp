#include "restored_paths.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "git_option_reading.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/commands_as_run.hpp"
#include "tivra_classifier/git_head_options.hpp"

namespace tivra_approval_pre_judge {

namespace {

using Args = std::vector<std::string>;
using Takes = OptionTakes;

// Each subcommand's options as git 2.39 declares them (every long name,
// hidden ones too, and the letters), so that a prefix is read as git reads
// it and an option git does not know is never passed over.
constexpr std::array<GitOption, 22> kCheckoutOptions{{
    {"", 'b', Takes::Value, false},
    {"", 'B', Takes::Value, false},
    {"", 'l', Takes::Nothing, false},
    {"guess", '\0', Takes::Nothing, true},
    {"overlay", '\0', Takes::Nothing, true},
    {"quiet", 'q', Takes::Nothing, true},
    {"recurse-submodules", '\0', Takes::GluedValue, true},
    {"progress", '\0', Takes::Nothing, true},
    {"merge", 'm', Takes::Nothing, true},
    {"conflict", '\0', Takes::Value, true},
    {"detach", 'd', Takes::Nothing, true},
    {"track", 't', Takes::GluedValue, true},
    {"force", 'f', Takes::Nothing, true},
    {"orphan", '\0', Takes::Value, true},
    {"overwrite-ignore", '\0', Takes::Nothing, true},
    {"ignore-other-worktrees", '\0', Takes::Nothing, true},
    {"ours", '2', Takes::Nothing, false},
    {"theirs", '3', Takes::Nothing, false},
    {"patch", 'p', Takes::Nothing, true},
    {"ignore-skip-worktree-bits", '\0', Takes::Nothing, true},
    {"pathspec-from-file", '\0', Takes::Value, true},
    {"pathspec-file-nul", '\0', Takes::Nothing, true},
}};

constexpr std::array<GitOption, 16> kRestoreOptions{{
    {"source", 's', Takes::Value, true},
    {"staged", 'S', Takes::Nothing, true},
    {"worktree", 'W', Takes::Nothing, true},
    {"ignore-unmerged", '\0', Takes::Nothing, true},
    {"overlay", '\0', Takes::Nothing, true},
    {"quiet", 'q', Takes::Nothing, true},
    {"recurse-submodules", '\0', Takes::GluedValue, true},
    {"progress", '\0', Takes::Nothing, true},
    {"merge", 'm', Takes::Nothing, true},
    {"conflict", '\0', Takes::Value, true},
    {"ours", '2', Takes::Nothing, false},
    {"theirs", '3', Takes::Nothing, false},
    {"patch", 'p', Takes::Nothing, true},
    {"ignore-skip-worktree-bits", '\0', Takes::Nothing, true},
    {"pathspec-from-file", '\0', Takes::Value, true},
    {"pathspec-file-nul", '\0', Takes::Nothing, true},
}};

constexpr std::array<GitOption, 13> kResetOptions{{
    {"quiet", 'q', Takes::Nothing, true},
    {"no-refresh", '\0', Takes::Nothing, false},
    {"refresh", '\0', Takes::Nothing, false},
    {"mixed", '\0', Takes::Nothing, true},
    {"soft", '\0', Takes::Nothing, true},
    {"hard", '\0', Takes::Nothing, true},
    {"merge", '\0', Takes::Nothing, true},
    {"keep", '\0', Takes::Nothing, true},
    {"recurse-submodules", '\0', Takes::GluedValue, true},
    {"patch", 'p', Takes::Nothing, true},
    {"intent-to-add", 'N', Takes::Nothing, true},
    {"pathspec-from-file", '\0', Takes::Value, true},
    {"pathspec-file-nul", '\0', Takes::Nothing, true},
}};

// "stash push" (also "stash" with options alone); "stash save" has the
// same less the pathspec ones.
constexpr std::array<GitOption, 9> kStashPushOptions{{
    {"keep-index", 'k', Takes::Nothing, true},
    {"staged", 'S', Takes::Nothing, true},
    {"patch", 'p', Takes::Nothing, true},
    {"quiet", 'q', Takes::Nothing, true},
    {"include-untracked", 'u', Takes::Nothing, true},
    {"all", 'a', Takes::Nothing, true},
    {"message", 'm', Takes::Value, true},
    {"pathspec-from-file", '\0', Takes::Value, true},
    {"pathspec-file-nul", '\0', Takes::Nothing, true},
}};
constexpr std::span<const GitOption> kStashSaveOptions = std::span(kStashPushOptions).first(7);

constexpr std::array<GitOption, 8> kCleanOptions{{
    {"quiet", 'q', Takes::Nothing, true},
    {"dry-run", 'n', Takes::Nothing, true},
    {"force", 'f', Takes::Nothing, true},
    {"interactive", 'i', Takes::Nothing, true},
    {"", 'd', Takes::Nothing, false},
    {"exclude", 'e', Takes::Value, false},
    {"", 'x', Takes::Nothing, false},
    {"", 'X', Takes::Nothing, false},
}};

Args with_pathspecs(Args args, const std::vector<std::string>& pathspecs) {
  args.push_back("--");
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  return args;
}

// git lists what would change: `diff` compares a tree (or the index) with
// the work tree, `--cached` the index with a tree; `ls-files` the files
// git does not track. Names come relative to the top, NUL-ended. No diff
// program, text conversion or submodule's own git is started for a list
// of names.
Args diff_names(std::initializer_list<std::string> from) {
  Args args{"diff", "--name-only", "--no-renames", "--no-relative", "--no-ext-diff", "--no-textconv",
            "--ignore-submodules=all", "-z"};
  args.insert(args.end(), from.begin(), from.end());
  return args;
}
Args untracked_names(bool ignored_too, bool only_ignored) {
  Args args{"ls-files", "--full-name", "-z", "--others"};
  if (only_ignored) args.push_back("--ignored");
  if (!ignored_too) args.push_back("--exclude-standard");
  return args;
}

struct Probes {
  std::vector<Args> runs;
  bool unsure = false;  // git's own reading of the words is needed and cannot be had
};

Probes cannot_tell() { return {{}, true}; }

bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What git makes of a word where a tree may stand.
struct TreeWord {
  enum class Kind { Tree, NotARevision, Unsure } kind = Kind::Unsure;
  std::string id;  // the tree's object id
};

// The tree `word` names as checkout, restore and reset read it, resolved by
// git to its object id: only that id goes into a later run, never the word
// (which may be any text, "--output=…" among them). checkout and restore
// (`merge_base_form`) also read "A...B" as the one merge base of A and B,
// HEAD standing for a side left empty. `rev-parse --revs-only` answers with
// the id, or with nothing at all for a word that names no revision; any
// other answer, and no answer, leaves the word unsure.
TreeWord resolve_tree(std::string word, bool merge_base_form, const std::filesystem::path& folder,
                      const GitRunner& git) {
  if (const auto dots = word.find("..."); merge_base_form && dots != std::string::npos) {
    const std::string left = word.substr(0, dots), right = word.substr(dots + 3);
    const auto bases =
        git(folder, {"merge-base", "--all", "--end-of-options", left.empty() ? "HEAD" : left, right.empty() ? "HEAD" : right});
    if (!bases || !is_object_id(*bases)) return {};
    word = *bases;
  }
  // The word alone first: "rev:path", "rev:" and ":/text" take what
  // follows them as part of the word, so a suffix is put only on the id.
  const auto named = git(folder, {"rev-parse", "--revs-only", "--end-of-options", word});
  if (!named) return {};
  if (named->empty()) return {TreeWord::Kind::NotARevision, {}};
  if (!is_object_id(*named)) return {};
  const auto id = git(folder, {"rev-parse", "--revs-only", "--end-of-options", *named + "^{tree}"});
  if (!id || !is_object_id(*id)) return {};
  return {TreeWord::Kind::Tree, *id};
}

// The probes of a command that changes no file by pathspec, or the
// probe that lists what it would change from `tree` (the index when none).
Probes work_tree_from(const std::optional<std::string>& tree, const std::vector<std::string>& pathspecs) {
  if (pathspecs.empty()) return {};
  return {{with_pathspecs(tree ? diff_names({*tree}) : diff_names({}), pathspecs)}};
}

// "checkout [<tree>] [--] <pathspec>…": with "--" first, paths from the
// index; with "--" second, the word before it must be a tree. Without "--"
// a first word that names a commit is a tree (alone: a switch, not judged
// here) and any other is a pathspec, as are the rest. "-" is the branch
// checked out before.
Probes checkout_probes(const std::vector<std::string>& words, std::size_t from, const std::filesystem::path& folder,
                       const GitRunner& git) {
  const OptionReading w = read_git_options(words, from, kCheckoutOptions);
  if (w.unread || w.on("pathspec-from-file") || w.on("recurse-submodules")) return cannot_tell();
  const auto& before = w.before_dashes;
  if (w.dashes && before.empty()) return work_tree_from(std::nullopt, w.after_dashes);
  if (w.dashes && before.size() > 1) return cannot_tell();  // git takes one tree at most
  if (before.empty()) return {};
  const TreeWord tree = resolve_tree(before.front() == "-" ? "@{-1}" : before.front(), true, folder, git);
  if (tree.kind == TreeWord::Kind::Unsure) return cannot_tell();
  if (w.dashes) {
    if (tree.kind != TreeWord::Kind::Tree) return cannot_tell();
    return work_tree_from(tree.id, w.after_dashes);
  }
  if (tree.kind == TreeWord::Kind::NotARevision) return work_tree_from(std::nullopt, before);
  return work_tree_from(tree.id, {before.begin() + 1, before.end()});
}

// "reset [<tree>] [--] <pathspec>…" puts the index back as the tree has it
// (HEAD when none): with "--" first or second as in checkout; without it a
// first word that names a tree is one when paths follow, a lone word that
// names one a whole reset (not judged here).
Probes reset_probes(const std::vector<std::string>& words, std::size_t from, const std::filesystem::path& folder,
                    const GitRunner& git) {
  const OptionReading w = read_git_options(words, from, kResetOptions);
  if (w.unread || w.on("pathspec-from-file") || w.on("recurse-submodules")) return cannot_tell();
  const auto& before = w.before_dashes;
  auto index_from = [](const std::string& tree, const std::vector<std::string>& pathspecs) -> Probes {
    if (pathspecs.empty()) return {};
    return {{with_pathspecs(diff_names({"--cached", tree}), pathspecs)}};
  };
  if (w.dashes && before.empty()) return index_from("HEAD", w.after_dashes);
  if (w.dashes && before.size() > 1) return cannot_tell();
  if (before.empty()) return {};
  const TreeWord tree = resolve_tree(before.front(), false, folder, git);
  if (tree.kind == TreeWord::Kind::Unsure) return cannot_tell();
  if (w.dashes) {
    if (tree.kind != TreeWord::Kind::Tree) return cannot_tell();
    return index_from(tree.id, w.after_dashes);
  }
  if (tree.kind == TreeWord::Kind::NotARevision) return index_from("HEAD", before);
  return index_from(tree.id, {before.begin() + 1, before.end()});
}

// "restore [--source=<tree>] [--staged] [--worktree] <pathspec>…": the work
// tree (the default) from the source, else from HEAD when the index is
// restored too, else from the index; the index from the source, else HEAD.
Probes restore_probes(const std::vector<std::string>& words, std::size_t from, const std::filesystem::path& folder,
                      const GitRunner& git) {
  const OptionReading w = read_git_options(words, from, kRestoreOptions);
  if (w.unread || w.on("pathspec-from-file") || w.on("recurse-submodules")) return cannot_tell();
  std::vector<std::string> pathspecs = w.before_dashes;
  pathspecs.insert(pathspecs.end(), w.after_dashes.begin(), w.after_dashes.end());
  if (pathspecs.empty()) return {};
  std::optional<std::string> source;
  if (const auto written = w.value("source")) {
    const TreeWord tree = resolve_tree(*written, true, folder, git);
    if (tree.kind != TreeWord::Kind::Tree) return cannot_tell();
    source = tree.id;
  }
  const bool staged = w.on("staged");
  // Neither restored is refused by git: read as the default.
  const bool worktree = w.last("worktree") ? w.on("worktree") || !staged : !staged;
  Probes probes;
  if (worktree) {
    if (source) probes.runs.push_back(with_pathspecs(diff_names({*source}), pathspecs));
    else if (staged) probes.runs.push_back(with_pathspecs(diff_names({"HEAD"}), pathspecs));
    else probes.runs.push_back(with_pathspecs(diff_names({}), pathspecs));
  }
  if (staged) probes.runs.push_back(with_pathspecs(diff_names({"--cached", source.value_or("HEAD")}), pathspecs));
  return probes;
}

// "git stash", "git stash push …", "git stash save …" and "git stash -…"
// put the changed files back as HEAD has them (and take the untracked ones
// away with -u, ignored ones too with -a, the last of them counting); with
// no pathspec, every file. Its other verbs are not judged here.
Probes stash_probes(const std::vector<std::string>& words, std::size_t from) {
  const bool save = from < words.size() && words[from] == "save";
  const bool push = from < words.size() && words[from] == "push";
  if (from < words.size() && !save && !push && !words[from].starts_with("-")) return {};
  const std::size_t at = save || push ? from + 1 : from;
  const OptionReading w = read_git_options(words, at, save ? kStashSaveOptions : std::span<const GitOption>(kStashPushOptions));
  if (w.unread || w.on("pathspec-from-file")) return cannot_tell();
  std::vector<std::string> pathspecs;
  if (!save) {
    // Words that are no options need "push" written out, or "--" before them.
    if (!push && !w.before_dashes.empty()) return cannot_tell();
    pathspecs = w.before_dashes;
    pathspecs.insert(pathspecs.end(), w.after_dashes.begin(), w.after_dashes.end());
  }
  Probes probes{{with_pathspecs(diff_names({"HEAD"}), pathspecs)}};
  const OptionReading::Given* untracked = nullptr;
  for (const auto& given : w.given) {
    if (given.option->name == "include-untracked" || given.option->name == "all") untracked = &given;
  }
  if (untracked != nullptr && !untracked->unset) {
    Args run = untracked_names(untracked->option->name == "all", false);
    // Without a pathspec the stash takes the whole tree's, wherever it
    // runs; ls-files lists only its folder's unless told the top.
    if (pathspecs.empty()) {
      run.insert(run.begin(), "--no-literal-pathspecs");
      pathspecs.push_back(":/");
    }
    probes.runs.push_back(with_pathspecs(std::move(run), pathspecs));
  }
  return probes;
}

// clean takes away untracked files (ignored ones too with -x, only those
// with -X); with no pathspec, every such file. A dry run changes nothing.
// Its -e patterns come before the ignore files, so "-e '!*.json'" makes an
// ignored file untracked again: ls-files takes them as clean does (as
// --exclude, in their order, above the standard ones).
Probes clean_probes(const std::vector<std::string>& words, std::size_t from) {
  const OptionReading w = read_git_options(words, from, kCleanOptions);
  if (w.unread) return cannot_tell();
  if (w.on("dry-run")) return {};
  // -e adds to what counts as ignored: with -X it takes more away.
  if (w.on("X") && w.last("exclude") != nullptr) return cannot_tell();
  std::vector<std::string> pathspecs = w.before_dashes;
  pathspecs.insert(pathspecs.end(), w.after_dashes.begin(), w.after_dashes.end());
  Args run = untracked_names(w.on("x"), w.on("X"));
  for (const auto& given : w.given) {
    if (given.option->name == "exclude" && given.value) run.push_back("--exclude=" + *given.value);
  }
  return {{with_pathspecs(std::move(run), pathspecs)}};
}

// git's own options before the subcommand: -C moves the folder, the
// pathspec options change how git reads pathspecs (so the probes take
// them too), the pager and lock switches change nothing of it; any other
// option leaves the command unread.
struct GitCall {
  std::filesystem::path folder;
  Args pathspec_options;
  std::size_t subcommand = 0;
  bool unread = false;
};

GitCall read_git_call(const std::vector<std::string>& words, std::size_t at, const std::filesystem::path& folder) {
  using tivra_classifier::GitHeadEffect;
  const tivra_classifier::GitHead head = tivra_classifier::read_git_head(words, at);
  GitCall call{folder, {}, head.subcommand, head.refused};
  for (const tivra_classifier::GitHeadWord& o : head.options) {
    const auto effect = o.option ? std::optional(o.option->effect) : std::nullopt;
    if (effect == GitHeadEffect::MovesFolder && o.value) call.folder /= std::string(*o.value);
    else if (effect == GitHeadEffect::Pathspecs) call.pathspec_options.push_back(words[o.at]);
    else if (effect != GitHeadEffect::NoPager && effect != GitHeadEffect::Quiet) call.unread = true;
  }
  return call;
}

bool is_judged_subcommand(std::string_view word) {
  return word == "checkout" || word == "restore" || word == "reset" || word == "stash" || word == "clean";
}

std::optional<SafetyPathChange> first_safety_path(std::string_view names) {
  while (!names.empty()) {
    const auto end = names.find('\0');
    const std::string_view name = names.substr(0, end);
    names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    // Rows such as "/Library/LaunchAgents/…" are anchored at a "/".
    if (!name.empty() && tivra_classifier::classifier::is_safety_layer("/" + std::string(name)))
      return SafetyPathChange{std::string(name)};
  }
  return std::nullopt;
}


// A command of the line that moves the shell to another folder: the git
// commands after it run there, not in the call's folder.
bool changes_folder(const tivra_classifier::CommandAsRun& cmd) {
  return std::any_of(cmd.programs.begin(), cmd.programs.end(), [&](std::size_t at) {
    const std::string_view name = tivra_classifier::program_name(cmd.words[at]);
    return name == "cd" || name == "pushd" || name == "popd";
  });
}

// A word bash gives a home folder in ("~/x", "--opt=~/x"): git is not
// asked about it.
bool holds_a_tilde(std::string_view word) {
  return word.starts_with('~') || word.find("=~") != std::string_view::npos;
}

// Whether the repository's own settings name a filter driver: git runs its
// commands when it compares files of the work tree, and the repository
// (its attributes) picks which. Only the repository's configuration counts
// (its own file and the work tree's): the owner's global and system
// settings are the owner's own. Records are "scope\0key\nvalue\0".
// Nothing is known when git gives no answer.
std::optional<bool> names_a_filter_driver(const std::filesystem::path& folder, const GitRunner& git) {
  const auto listed = git(folder, {"config", "-z", "--list", "--show-scope"});
  if (!listed) return std::nullopt;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto scope_end = rest.find('\0');
    if (scope_end == std::string_view::npos) return std::nullopt;
    const std::string_view scope = rest.substr(0, scope_end);
    rest.remove_prefix(scope_end + 1);
    const auto end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if ((scope == "local" || scope == "worktree") && record.starts_with("filter.")) return true;
  }
  return false;
}

// The git runs one line may cost in all: a line of many such commands is
// asked about rather than probed for long.
constexpr int kMaxRunsPerLine = 12;

}  // namespace

bool glob_may_name_the_program(const tivra_classifier::SimpleCommand& c) {
  const auto program = std::find_if(c.words.begin(), c.words.end(), [](const tivra_classifier::ShellWord& w) {
    return !tivra_classifier::is_assignment(w.text) && !tivra_classifier::leads_a_command(w.text) &&
           !tivra_classifier::runs_the_command_after(tivra_classifier::program_name(w.text));
  });
  const auto at = static_cast<std::size_t>(program - c.words.begin());
  return std::any_of(c.globs.begin(), c.globs.end(), [&](const auto& g) { return !g.redirect && g.at <= at; });
}

bool may_run_git(const tivra_classifier::ShellLine& line) {
  return std::any_of(line.commands.begin(), line.commands.end(), [](const tivra_classifier::SimpleCommand& c) {
    return glob_may_name_the_program(c) ||
           std::any_of(c.words.begin(), c.words.end(), [](const tivra_classifier::ShellWord& w) {
             return w.text.find("git") != std::string::npos || (w.expands && w.text.find('$') != std::string::npos) ||
                    tivra_classifier::hands_on_a_script(tivra_classifier::program_name(w.text));
           });
  });
}

std::optional<SafetyPathChange> safety_path_a_line_changes(const tivra_classifier::ShellLine& line,
                                                           const LineAsRunOnce& run, const std::filesystem::path& folder,
                                                           const GitRunner& given_git) {
  if (!may_run_git(line)) return std::nullopt;
  // The words as the gate's reader makes them: globs as the names it knows,
  // variables' values where they are known.
  const tivra_classifier::LineAsRun& read = run.get();
  // Commands nested deeper than the reading follows may be git's.
  if (read.unread) return SafetyPathChange{};
  const bool moves = std::any_of(read.commands.begin(), read.commands.end(), changes_folder);
  int runs = 0;
  const GitRunner git = [&](const std::filesystem::path& at, const std::vector<std::string>& args) {
    return ++runs > kMaxRunsPerLine ? std::nullopt : given_git(at, args);
  };
  std::optional<std::filesystem::path> filters_checked_in;
  for (const auto& cmd : read.commands) {
    const std::vector<std::string>& words = cmd.words;
    // git itself, or git after variables set for it or a program that runs it.
    const auto git_at = std::find_if(cmd.programs.begin(), cmd.programs.end(), [&](std::size_t at) {
      return tivra_classifier::program_name(words[at]) == "git";
    });
    if (git_at == cmd.programs.end()) continue;
    const std::size_t at = *git_at;
    const GitCall call = read_git_call(words, at, folder);
    if (call.subcommand >= words.size() || !is_judged_subcommand(words[call.subcommand])) continue;
    // What runs git here, a word only the shell works out, an option of
    // git's the probes do not follow, or a folder the line moved to:
    // git's reading cannot be asked.
    if (at != 0 || cmd.unknown || std::any_of(words.begin(), words.end(), holds_a_tilde) ||
        call.unread || moves || folder.empty())
      return SafetyPathChange{};
    const std::string& sub = words[call.subcommand];
    const std::size_t from = call.subcommand + 1;
    Probes probes;
    if (sub == "checkout") probes = checkout_probes(words, from, call.folder, git);
    else if (sub == "reset") probes = reset_probes(words, from, call.folder, git);
    else if (sub == "restore") probes = restore_probes(words, from, call.folder, git);
    else if (sub == "stash") probes = stash_probes(words, from);
    else probes = clean_probes(words, from);
    if (probes.unsure) return SafetyPathChange{};
    if (!probes.runs.empty() && filters_checked_in != call.folder) {
      if (names_a_filter_driver(call.folder, git) != false) return SafetyPathChange{};
      filters_checked_in = call.folder;
    }
    for (Args& run : probes.runs) {
      Args args = call.pathspec_options;
      args.insert(args.end(), run.begin(), run.end());
      const auto names = git(call.folder, args);
      if (!names) return SafetyPathChange{};
      if (auto found = first_safety_path(*names)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace tivra_approval_pre_judge
