#include "restored_paths.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_approval_pre_judge {

namespace {

using Args = std::vector<std::string>;

// A git command's words after its subcommand, read as git reads them:
// options (short letters clustered, a value glued or in the next word;
// long names whole or as a prefix of at least three letters), the words
// that are no options, and the words after "--".
struct PathspecWords {
  std::vector<std::string> flags;       // short letters as "-x", long names as "--name"
  std::vector<std::string> positional;  // before "--"
  std::vector<std::string> after_dashes;
  bool dashes = false;
  std::optional<std::string> value_of(std::string_view flag) const;
  bool has(std::string_view flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }
  std::vector<std::pair<std::string, std::string>> values;
};

std::optional<std::string> PathspecWords::value_of(std::string_view flag) const {
  std::optional<std::string> last;
  for (const auto& [name, value] : values) {
    if (name == flag) last = value;
  }
  return last;
}

// `short_values`: the letters that take a value; `long_names`: the long
// options whose prefixes count, with those taking a value marked by "=".
PathspecWords read_words(const std::vector<std::string>& words, std::size_t from, std::string_view short_values,
                         std::initializer_list<std::string_view> long_names) {
  PathspecWords out;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (out.dashes) {
      out.after_dashes.push_back(w);
    } else if (w == "--") {
      out.dashes = true;
    } else if (w.starts_with("--")) {
      const auto eq = w.find('=');
      const std::string_view written = std::string_view(w).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string name(written);
      bool takes_value = false;
      for (std::string_view known : long_names) {
        const bool valued = known.ends_with('=');
        const std::string_view bare = valued ? known.substr(0, known.size() - 1) : known;
        if (bare == written || (written.size() >= 3 && bare.starts_with(written))) {
          name = std::string(bare);
          takes_value = valued;
          if (bare == written) break;
        }
      }
      out.flags.push_back("--" + name);
      if (eq != std::string::npos) out.values.emplace_back("--" + name, w.substr(eq + 1));
      else if (takes_value && i + 1 < words.size()) out.values.emplace_back("--" + name, words[++i]);
    } else if (w.size() > 1 && w[0] == '-') {
      for (std::size_t c = 1; c < w.size(); ++c) {
        const std::string flag{'-', w[c]};
        out.flags.push_back(flag);
        if (short_values.find(w[c]) == std::string_view::npos) continue;
        if (c + 1 < w.size()) out.values.emplace_back(flag, w.substr(c + 1));
        else if (i + 1 < words.size()) out.values.emplace_back(flag, words[++i]);
        break;
      }
    } else {
      out.positional.push_back(w);
    }
  }
  return out;
}

Args with_pathspecs(Args args, const std::vector<std::string>& pathspecs) {
  args.push_back("--");
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  return args;
}

// git lists what would change: `diff` compares a tree (or the index) with
// the work tree, `--cached` the index with a tree; `ls-files` the files
// git does not track. Names come relative to the top, NUL-ended.
Args diff_names(std::initializer_list<std::string> from) {
  Args args{"diff", "--name-only", "--no-renames", "--no-relative", "-z"};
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

// Whether `word` names a commit or tree git knows: git's own reading of a
// first word that may be a tree or a pathspec.
bool names_a_tree(const std::string& word, const std::filesystem::path& folder, const GitRunner& git) {
  return git(folder, {"rev-parse", "-q", "--verify", "--end-of-options", word + "^{tree}"}).has_value();
}

// The id of the tree `word` names, as git reads it; nothing when it names
// none. A source given as an option's value may be any text ("--output=…"):
// only the id it resolves to goes into a later git run.
std::optional<std::string> tree_id(const std::string& word, const std::filesystem::path& folder, const GitRunner& git) {
  auto id = git(folder, {"rev-parse", "-q", "--verify", "--end-of-options", word + "^{tree}"});
  if (!id || id->empty() || id->find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return id;
}

// checkout and reset: "[<tree>] [--] <pathspec>…". Without "--" the first
// word is a tree when git knows it as one. No pathspec: a switch or a
// whole reset, not judged here.
void tree_and_pathspecs(const PathspecWords& w, const std::filesystem::path& folder, const GitRunner& git,
                        std::optional<std::string>& tree, std::vector<std::string>& pathspecs) {
  if (w.dashes) {
    if (!w.positional.empty()) tree = w.positional.front();
    pathspecs = w.after_dashes;
    return;
  }
  if (w.positional.empty()) return;
  if (names_a_tree(w.positional.front(), folder, git)) {
    tree = w.positional.front();
    pathspecs.assign(w.positional.begin() + 1, w.positional.end());
  } else {
    pathspecs = w.positional;
  }
}

Probes checkout_probes(const std::vector<std::string>& words, std::size_t from, const std::filesystem::path& folder,
                       const GitRunner& git) {
  const PathspecWords w = read_words(words, from, "bB", {"orphan=", "conflict", "pathspec-from-file="});
  if (w.has("--pathspec-from-file")) return {{}, true};
  std::optional<std::string> tree;
  std::vector<std::string> pathspecs;
  tree_and_pathspecs(w, folder, git, tree, pathspecs);
  if (pathspecs.empty()) return {};
  return {{with_pathspecs(tree ? diff_names({*tree}) : diff_names({}), pathspecs)}};
}

Probes reset_probes(const std::vector<std::string>& words, std::size_t from, const std::filesystem::path& folder,
                    const GitRunner& git) {
  const PathspecWords w = read_words(words, from, "", {"pathspec-from-file="});
  if (w.has("--pathspec-from-file")) return {{}, true};
  std::optional<std::string> tree;
  std::vector<std::string> pathspecs;
  tree_and_pathspecs(w, folder, git, tree, pathspecs);
  if (pathspecs.empty()) return {};
  return {{with_pathspecs(diff_names({"--cached", tree.value_or("HEAD")}), pathspecs)}};
}

Probes restore_probes(const std::vector<std::string>& words, std::size_t from, const std::filesystem::path& folder,
                      const GitRunner& git) {
  const PathspecWords w =
      read_words(words, from, "s", {"source=", "staged", "worktree", "pathspec-from-file=", "conflict"});
  if (w.has("--pathspec-from-file")) return {{}, true};
  std::vector<std::string> pathspecs = w.positional;
  pathspecs.insert(pathspecs.end(), w.after_dashes.begin(), w.after_dashes.end());
  if (pathspecs.empty()) return {};
  std::optional<std::string> source = w.value_of("--source");
  if (const auto s = w.value_of("-s")) source = s;
  if (source) {
    source = tree_id(*source, folder, git);
    if (!source) return {{}, true};
  }
  const bool staged = w.has("-S") || w.has("--staged");
  const bool worktree = w.has("-W") || w.has("--worktree") || !staged;
  Probes probes;
  if (worktree) {
    // The work tree comes from the source, else from HEAD when the index
    // is restored too, else from the index.
    if (source) probes.runs.push_back(with_pathspecs(diff_names({*source}), pathspecs));
    else if (staged) probes.runs.push_back(with_pathspecs(diff_names({"HEAD"}), pathspecs));
    else probes.runs.push_back(with_pathspecs(diff_names({}), pathspecs));
  }
  if (staged) probes.runs.push_back(with_pathspecs(diff_names({"--cached", source.value_or("HEAD")}), pathspecs));
  return probes;
}

// "git stash", "git stash push …" and "git stash -- …" put the changed
// files back as HEAD has them (and take the untracked ones away with -u or
// -a); with no pathspec, every file. Its other verbs are not judged here.
Probes stash_probes(const std::vector<std::string>& words, std::size_t from) {
  std::size_t at = from;
  if (at < words.size() && words[at] == "save") return {{with_pathspecs(diff_names({"HEAD"}), {})}};
  if (at < words.size() && words[at] == "push") ++at;
  else if (at < words.size() && !words[at].starts_with("-")) return {};
  const PathspecWords w =
      read_words(words, at, "m", {"message=", "include-untracked", "all", "pathspec-from-file="});
  if (w.has("--pathspec-from-file")) return {{}, true};
  std::vector<std::string> pathspecs = w.positional;
  pathspecs.insert(pathspecs.end(), w.after_dashes.begin(), w.after_dashes.end());
  Probes probes{{with_pathspecs(diff_names({"HEAD"}), pathspecs)}};
  const bool all = w.has("-a") || w.has("--all");
  if (all || w.has("-u") || w.has("--include-untracked"))
    probes.runs.push_back(with_pathspecs(untracked_names(all, false), pathspecs));
  return probes;
}

// clean takes away untracked files (ignored ones too with -x, only those
// with -X); with no pathspec, every such file. A dry run changes nothing.
Probes clean_probes(const std::vector<std::string>& words, std::size_t from) {
  const PathspecWords w = read_words(words, from, "e", {"exclude=", "dry-run"});
  if (w.has("-n") || w.has("--dry-run")) return {};
  std::vector<std::string> pathspecs = w.positional;
  pathspecs.insert(pathspecs.end(), w.after_dashes.begin(), w.after_dashes.end());
  return {{with_pathspecs(untracked_names(w.has("-x"), w.has("-X")), pathspecs)}};
}

// git's own options before the subcommand: -C moves the folder, the
// pathspec options change how git reads pathspecs (so the probes take
// them too); any other option leaves the command unread.
struct GitCall {
  std::filesystem::path folder;
  Args pathspec_options;
  std::size_t subcommand = 0;
  bool unread = false;
};

GitCall read_git_call(const std::vector<std::string>& words, std::size_t at, const std::filesystem::path& folder) {
  GitCall call{folder, {}, words.size(), false};
  for (std::size_t i = at + 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with("-")) {
      call.subcommand = i;
      return call;
    }
    if (w == "-C" && i + 1 < words.size()) {
      call.folder /= words[++i];
    } else if (w == "--literal-pathspecs" || w == "--glob-pathspecs" || w == "--noglob-pathspecs" ||
               w == "--icase-pathspecs") {
      call.pathspec_options.push_back(w);
    } else if (w != "--no-pager" && w != "-P" && w != "--no-optional-locks") {
      call.unread = true;
    }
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

// The one word a plain "$NAME" or "${NAME}" makes, quoted or not, when the
// environment (the agent's) holds a value the shell keeps as one word
// wherever it stands; nothing when the word is anything else. "$PWD" and
// "$OLDPWD" are the folders the command runs in, not this process's.
std::optional<std::string> one_word_value(const tivra_classifier::ShellWord& w) {
  if (!w.expands || w.unknown) return std::nullopt;
  std::string_view name = w.text;
  if (!name.starts_with('$')) return std::nullopt;
  name.remove_prefix(1);
  if (name.starts_with('{') && name.ends_with('}')) name = name.substr(1, name.size() - 2);
  const auto plain = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || (name.front() >= '0' && name.front() <= '9') || !std::all_of(name.begin(), name.end(), plain) ||
      name == "PWD" || name == "OLDPWD")
    return std::nullopt;
  auto value = tivra_base::env_get(std::string(name).c_str());
  if (!value || !tivra_classifier::value_stays_one_word(*value)) return std::nullopt;
  return value;
}

// A command of the line that moves the shell to another folder: the git
// commands after it run there, not in the call's folder.
bool changes_folder(const tivra_classifier::SimpleCommand& simple) {
  for (const auto& w : simple.words) {
    if (tivra_classifier::is_assignment(w.text)) continue;
    const std::string_view name = tivra_classifier::program_name(w.text);
    return name == "cd" || name == "pushd" || name == "popd";
  }
  return false;
}

// Whether the repository's settings name a filter driver: git runs its
// commands when it compares files of the work tree, and the repository
// (its attributes) picks which. Nothing is known when git gives no answer.
std::optional<bool> names_a_filter_driver(const std::filesystem::path& folder, const GitRunner& git) {
  const auto listed = git(folder, {"config", "-z", "--list"});
  if (!listed) return std::nullopt;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (rest.substr(0, end).starts_with("filter.")) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The git runs one line may cost in all: a line of many such commands is
// asked about rather than probed for long.
constexpr int kMaxRunsPerLine = 12;

}  // namespace

std::optional<SafetyPathChange> safety_path_a_line_changes(const std::string& command,
                                                           const std::filesystem::path& folder,
                                                           const GitRunner& given_git) {
  const tivra_classifier::ShellLine line = tivra_classifier::read_shell_line(command);
  const bool moves = std::any_of(line.commands.begin(), line.commands.end(), changes_folder);
  int runs = 0;
  const GitRunner git = [&](const std::filesystem::path& at, const std::vector<std::string>& args) {
    return ++runs > kMaxRunsPerLine ? std::nullopt : given_git(at, args);
  };
  std::optional<std::filesystem::path> filters_checked_in;
  for (const auto& simple : line.commands) {
    std::vector<std::string> words;
    bool expands = false;
    for (const auto& w : simple.words) {
      // A variable whose value is known to stay one word ("-b $BRANCH") is
      // read as that word; any other expansion leaves git's reading unknown.
      if (auto value = one_word_value(w)) {
        words.push_back(std::move(*value));
        continue;
      }
      words.push_back(w.text);
      expands = expands || w.expands || w.unknown;
    }
    // git itself, or git after variables set for it or a program that runs it.
    std::size_t at = 0;
    while (at < words.size() && tivra_classifier::is_assignment(words[at])) ++at;
    if (at < words.size() && (tivra_classifier::leads_a_command(words[at]) ||
                              tivra_classifier::runs_the_command_after(tivra_classifier::program_name(words[at])))) {
      while (at < words.size() && tivra_classifier::program_name(words[at]) != "git") ++at;
    }
    if (at >= words.size() || tivra_classifier::program_name(words[at]) != "git") continue;
    const GitCall call = read_git_call(words, at, folder);
    if (call.subcommand >= words.size() || !is_judged_subcommand(words[call.subcommand])) continue;
    // What runs git here, a word only the shell works out, an option of
    // git's the probes do not follow, or a folder the line moved to:
    // git's reading cannot be asked.
    if (at != 0 || expands || call.unread || moves || folder.empty()) return SafetyPathChange{};
    if (filters_checked_in != call.folder) {
      if (names_a_filter_driver(call.folder, git) != false) return SafetyPathChange{};
      filters_checked_in = call.folder;
    }
    const std::string& sub = words[call.subcommand];
    const std::size_t from = call.subcommand + 1;
    Probes probes;
    if (sub == "checkout") probes = checkout_probes(words, from, call.folder, git);
    else if (sub == "reset") probes = reset_probes(words, from, call.folder, git);
    else if (sub == "restore") probes = restore_probes(words, from, call.folder, git);
    else if (sub == "stash") probes = stash_probes(words, from);
    else probes = clean_probes(words, from);
    if (probes.unsure) return SafetyPathChange{};
    for (Args& run : probes.runs) {
      // The probes never start a program of the repository's choosing.
      Args args{"-c", "core.fsmonitor=false"};
      args.insert(args.end(), call.pathspec_options.begin(), call.pathspec_options.end());
      args.insert(args.end(), run.begin(), run.end());
      const auto names = git(call.folder, args);
      if (!names) return SafetyPathChange{};
      if (auto found = first_safety_path(*names)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace tivra_approval_pre_judge
