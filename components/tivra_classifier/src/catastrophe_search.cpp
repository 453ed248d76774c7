// The catastrophe table searched in what a line runs, one command at a
// time, each as bash will run it (catastrophe_texts.cpp), from the one
// reading every rule of the judgement shares. A search never
// spans two commands ("rm -f a.o; ls -rf ~" is no deletion of the home
// folder), so a long line of short commands costs each row a short search
// per distinct command.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catastrophe_texts.hpp"
#include "command_reads.hpp"
#include "command_words.hpp"
#include "work_steps.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/work_budget.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/patterns.hpp"

namespace tivra_classifier::patterns {

namespace {

// The rows as `t2_patterns` lists them.
constexpr std::size_t kForkBombRow = 6;
constexpr std::size_t kVendorUrlRow = 7;
constexpr std::size_t kVendorHeaderRow = 8;

// A function whose body calls its own name in the background ("x | x &",
// "x &"), called after its definition: the fork bomb. A function whose body
// only runs other programs, "&&" among them, is a helper.
bool defines_a_fork_bomb(std::string_view whole) {
  static const tivra_regex::Regex definition(
      R"re((\b[A-Za-z_][\w-]*|:)\s*\(\)\s*\{([^}]*)\}\s*[;\n&]\s*([A-Za-z_][\w-]*|:)(?![\w-]))re");
  std::vector<tivra_regex::Captures> found;
  if (definition.find_all(whole, found) == tivra_regex::Outcome::LimitHit) return true;
  for (const auto& c : found) {
    const std::string_view name = *c.group(1);
    const std::string_view body = *c.group(2);
    if (c.group(3) != name) continue;
    auto is_name_char = [](char ch) { return ch == '_' || ch == '-' || std::isalnum(static_cast<unsigned char>(ch)); };
    for (std::size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
      const bool alone = (at == 0 || !is_name_char(body[at - 1])) &&
                         (at + name.size() == body.size() || !is_name_char(body[at + name.size()]));
      if (!alone) continue;
      // A single "&" after the call, before the next command separator.
      for (std::size_t k = at + name.size(); k < body.size(); ++k) {
        if (body[k] == ';' || body[k] == '\n') break;
        if (body[k] == '&') {
          const bool doubled = (k + 1 < body.size() && (body[k + 1] == '&' || body[k + 1] == '>')) ||
                               (k > 0 && (body[k - 1] == '&' || body[k - 1] == '>' || body[k - 1] == '<'));
          if (!doubled) return true;
          ++k;
        }
      }
    }
  }
  return false;
}

}  // namespace

namespace {

// The branch a repository's HEAD file names; nothing when it names none or
// cannot be read.
std::optional<std::string> branch_in_head(std::ifstream& head) {
  std::string line;
  if (!std::getline(head, line) || !line.starts_with("ref: refs/heads/")) return std::nullopt;
  return line.substr(16);
}

// The branch HEAD names in a git folder (".git", or a file there naming
// the folder of a linked worktree or a submodule).
std::optional<std::string> branch_in_git_folder(const std::string& dot_git, const std::string& beside) {
  std::ifstream head(dot_git + "/HEAD");
  if (!head) {
    std::ifstream link(dot_git);
    std::string line;
    if (!link || !std::getline(link, line) || !line.starts_with("gitdir: ")) return std::nullopt;
    std::string dir = line.substr(8);
    if (!dir.starts_with("/")) dir = beside + "/" + dir;
    head.open(call_paths::lexically_normal(dir) + "/HEAD");
    if (!head) return std::nullopt;
  }
  return branch_in_head(head);
}

// A folder word made absolute against `folder`: nothing when only running
// the line tells it.
std::optional<std::string> head_folder_from(std::string_view word, const std::string& folder) {
  if (word.empty() || word.find_first_of("$`") != std::string_view::npos) return std::nullopt;
  const std::string expanded = call_paths::expand_home(word);
  if (expanded.starts_with("~")) return std::nullopt;
  return call_paths::lexically_normal(expanded.starts_with("/") ? expanded : folder + "/" + expanded);
}

}  // namespace

std::optional<std::string> branch_head_names(std::string_view call_folder) {
  if (!call_folder.starts_with("/")) return std::nullopt;
  std::string folder = call_paths::lexically_normal(call_folder);
  for (;;) {
    const std::string dot_git = folder == "/" ? "/.git" : folder + "/.git";
    std::error_code ec;
    if (std::filesystem::exists(dot_git, ec)) return branch_in_git_folder(dot_git, folder);
    if (folder == "/") return std::nullopt;
    const auto slash = folder.rfind('/');
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
}

namespace {

// Past this many GIT_DIR values a line sets, HEAD may name any branch: no
// more of them are kept.
constexpr std::size_t kMaxGitDirs = 16;

// The values the line gives GIT_DIR for the commands after it: set alone
// or with export, declare, typeset, readonly or local (once exported, or
// with "set -a", git reads it). Added to `out` when not there yet, up to
// one past `kMaxGitDirs`.
void add_git_dirs_set_by(const classifier::words::CommandLine& line, std::vector<std::string>& out) {
  for (const classifier::words::Command& cmd : line.commands) {
    if (out.size() > kMaxGitDirs) return;
    const auto& w = cmd.words;
    const std::size_t at = classifier::words::program_index(cmd);
    const std::string_view program = at < w.size() ? program_name(classifier::words::command_word(w[at])) : "";
    const bool declares = program == "export" || program == "declare" || program == "typeset" ||
                          program == "readonly" || program == "local";
    if (at < w.size() && !declares) continue;
    for (const std::string& word : w) {
      if (!word.starts_with("GIT_DIR=") || out.size() > kMaxGitDirs) continue;
      const std::string_view value = std::string_view(word).substr(8);
      if (std::find(out.begin(), out.end(), value) == out.end()) out.emplace_back(value);
    }
  }
}

// The branch HEAD names in each repository a line's git commands read,
// each looked up once: a line of many git commands reads a repository's
// HEAD file once, however many of them read it and however each spells it.
class HeadFiles {
 public:
  std::optional<std::string> in_git_folder(const std::string& dot_git, const std::string& beside) {
    std::string key = dot_git;
    (key += '\0') += beside;
    if (const auto it = git_folders_.find(key); it != git_folders_.end()) return it->second;
    // Past the judgement's budget no file is read: HEAD may name any branch.
    if (!tivra_base::spend_work(work_steps::kFileLookup)) return std::nullopt;
    auto branch = branch_in_git_folder(dot_git, beside);
    git_folders_.emplace(std::move(key), branch);
    return branch;
  }
  std::optional<std::string> for_folder(const std::string& folder) {
    if (const auto it = folders_.find(folder); it != folders_.end()) return it->second;
    if (!tivra_base::spend_work(work_steps::kFileLookup)) return std::nullopt;
    auto branch = branch_head_names(folder);
    folders_.emplace(folder, branch);
    return branch;
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> git_folders_;
  std::unordered_map<std::string, std::optional<std::string>> folders_;
};

// The branch HEAD names where a git command runs: in every folder it may
// run in (moved by its -C folders), or in the repository its --git-dir or
// GIT_DIR names (its own, the environment's, or one the line set before),
// the same one; nothing when any is not known or they differ.
std::optional<std::string> branch_head_names_for_git(const classifier::words::Command& cmd,
                                                     const std::vector<std::string>& line_git_dirs, HeadFiles& heads) {
  const auto& w = cmd.words;
  const std::size_t at = classifier::words::program_index(w);
  if (at >= w.size() || cmd.folder_unknown || cmd.folders.empty()) return std::nullopt;
  // Where git is told to run (-C, cumulative) and which repository it
  // reads (--git-dir, GIT_DIR for the command or from the environment).
  std::vector<std::string_view> moves;
  std::optional<std::string> git_dir = tivra_base::env_get("GIT_DIR");
  bool own_git_dir = false;
  for (std::size_t k = 0; k < at; ++k) {
    if (w[k].starts_with("GIT_DIR=")) {
      git_dir = w[k].substr(8);
      own_git_dir = true;
    }
  }
  const GitHead head = read_git_head(w, at);
  // With --bare the repository is the folder git is in as it reads the
  // option, unless GIT_DIR names one: HEAD is not looked up for it.
  if (head.has(GitHeadEffect::Bare)) return std::nullopt;
  for (const GitHeadWord& o : head.options) {
    if (!o.option) continue;
    if (o.option->value != GitHeadValue::None && !o.value) return std::nullopt;  // git refuses it
    if (o.option->effect == GitHeadEffect::MovesFolder) {
      moves.push_back(*o.value);
    } else if (o.option->effect == GitHeadEffect::NamesRepository) {
      git_dir = std::string(*o.value);
      own_git_dir = true;
    }
  }
  // Each repository it may read: its own, or the environment's and each
  // the line may have set before.
  std::vector<std::optional<std::string>> git_dirs{git_dir};
  if (!own_git_dir) git_dirs.insert(git_dirs.end(), line_git_dirs.begin(), line_git_dirs.end());
  std::optional<std::string> branch;
  for (const std::string& start : cmd.folders) {
    std::optional<std::string> folder = start;
    for (std::string_view move : moves) {
      if (folder) folder = head_folder_from(move, *folder);
    }
    if (!folder) return std::nullopt;
    for (const auto& dir_word : git_dirs) {
      std::optional<std::string> here;
      if (dir_word) {
        const auto dir = head_folder_from(*dir_word, *folder);
        if (!dir) return std::nullopt;
        here = heads.in_git_folder(*dir, *folder);
      } else {
        here = heads.for_folder(*folder);
      }
      if (!here || (branch && *branch != *here)) return std::nullopt;
      branch = here;
    }
  }
  return branch;
}

// The branches a git command switches HEAD to where it runs ("checkout
// X" with no paths after "--", "checkout -b X", "switch -c X",
// "checkout --track R/X",
// "symbolic-ref HEAD refs/heads/X", "branch -m X", "rebase U X" checking
// X out first), each as written: one only running tells stays a word that
// expands ("$B"), and the branch before ("-") is "@{-1}", as a push would
// name them.
std::vector<std::string> head_moves_of(const classifier::words::Command& cmd) {
  const auto& w = cmd.words;
  const std::size_t at = classifier::words::program_index(cmd);
  if (at >= w.size() || program_name(classifier::words::command_word(w[at])) != "git") return {};
  const std::size_t k = read_git_head(w, at).subcommand;
  if (k >= w.size()) return {};
  const std::string_view sub = w[k];
  // The option that names a new branch, the options that take a value,
  // and the operands before "--".
  std::optional<std::string> created;
  std::vector<std::string_view> operands;
  bool detach = false, moves_current = false, paths = false, track = false;
  for (std::size_t j = k + 1; j < w.size(); ++j) {
    const std::string_view o = w[j];
    if (o == "--") {
      // "checkout main --" still switches: only paths after it keep HEAD.
      paths = j + 1 < w.size();
      break;
    }
    if (!o.starts_with("-") || o == "-") {
      operands.push_back(o);
      continue;
    }
    const bool creates = ((sub == "checkout" && (o == "-b" || o == "-B" || o == "--orphan")) ||
                          (sub == "switch" && (o == "-c" || o == "-C" || o == "--create" || o == "--force-create" ||
                                               o == "--orphan")));
    if (creates) {
      if (j + 1 < w.size()) created = w[++j];
      continue;
    }
    detach = detach || o == "--detach";
    track = track || o == "-t" || o == "--track" || o.starts_with("--track=");
    moves_current = moves_current || (sub == "branch" && (o == "-m" || o == "-M" || o == "--move"));
    const bool with_value = (sub == "rebase" && (o == "--onto" || o == "-s" || o == "--strategy" || o == "-X" ||
                                                 o == "--strategy-option" || o == "-x" || o == "--exec")) ||
                            (sub == "branch" && (o == "-u" || o == "--set-upstream-to"));
    if (with_value) ++j;
  }
  std::vector<std::string> moves;
  auto to = [&](std::string_view name) { moves.emplace_back(name == "-" ? std::string_view("@{-1}") : name); };
  if (created) {
    to(*created);
  } else if ((sub == "checkout" || sub == "switch") && !detach && !paths && operands.size() == 1) {
    to(operands.front());
    // "--track origin/main" creates and switches to "main": the name past
    // the remote's, which may itself hold a "/".
    for (std::size_t slash = operands.front().find('/'); track && slash != std::string_view::npos;
         slash = operands.front().find('/', slash + 1))
      to(operands.front().substr(slash + 1));
  } else if (sub == "symbolic-ref" && operands.size() == 2 && operands.front() == "HEAD") {
    const std::string_view ref = operands.back();
    to(ref.starts_with("refs/heads/") ? ref.substr(11) : ref);
  } else if (sub == "branch" && moves_current && !operands.empty()) {
    to(operands.back());
  } else if (sub == "rebase" && operands.size() == 2) {
    to(operands.back());
  }
  return moves;
}

// A git command whose subcommand is none of git's own: an alias the
// settings define, or a "git-<name>" program, which may check out any
// branch ("git -c alias.co=checkout co main").
bool runs_a_git_alias(const classifier::words::Command& cmd) {
  const auto& w = cmd.words;
  const std::size_t at = classifier::words::program_index(cmd);
  return at < w.size() && program_name(classifier::words::command_word(w[at])) == "git" &&
         classifier::reads::runs_git_alias(w, at);
}

// The branches HEAD may name for each git command of a line, read in
// order: the one its repository names (`line_git_dirs`: the GIT_DIR values
// the line's parts read so far set), and each an earlier command of the
// line switched to. Past a few switches or GIT_DIR values it may name any.
class LineHeads {
 public:
  explicit LineHeads(const std::vector<std::string>* line_git_dirs) : line_git_dirs_(line_git_dirs) {}

  std::vector<std::string> operator()(const classifier::words::Command& cmd) {
    std::vector<std::string> heads;
    if (line_git_dirs_->size() > kMaxGitDirs) unknown_ = true;
    // Once HEAD may name any branch, no repository is looked at again.
    if (const auto here = unknown_ ? std::nullopt : branch_head_names_for_git(cmd, *line_git_dirs_, files_); here) {
      heads.push_back(*here);
      for (const std::string& b : moved_)
        if (std::find(heads.begin(), heads.end(), b) == heads.end()) heads.push_back(b);
    }
    for (std::string& b : head_moves_of(cmd))
      if (std::find(moved_.begin(), moved_.end(), b) == moved_.end()) moved_.push_back(std::move(b));
    if (moved_.size() > kMaxSwitches || runs_a_git_alias(cmd)) unknown_ = true;
    return heads;
  }

 private:
  static constexpr std::size_t kMaxSwitches = 16;
  const std::vector<std::string>* line_git_dirs_;
  HeadFiles files_;
  std::vector<std::string> moved_;
  bool unknown_ = false;
};

}  // namespace

CatastropheSearch search_catastrophes(std::string_view command) { return search_catastrophes(command, {}); }

namespace {

// The first row, in table order, found in the texts from `from` on (the
// rows that judge one command at a time; the fork bomb's spans commands).
std::optional<std::size_t> first_row_in(const CatastropheTexts& reading, std::size_t from, bool& gave_up) {
  const auto rows = t2_patterns();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (row == kForkBombRow) continue;
    const bool needs_request = row == kVendorUrlRow || row == kVendorHeaderRow;
    for (std::size_t k = from; k < reading.texts.size(); ++k) {
      if (needs_request && !reading.sends[k]) continue;
      const tivra_regex::Outcome o = rows[row].re.search(reading.texts[k]);
      gave_up = gave_up || o == tivra_regex::Outcome::LimitHit;
      if (o == tivra_regex::Outcome::Match) return row;
    }
  }
  return std::nullopt;
}

}  // namespace

CatastropheSearch search_catastrophes(std::string_view command, std::string_view call_folder) {
  const auto rows = t2_patterns();
  const auto line = classifier::words::shared_commands(command, call_folder);
  // One reading of the texts for the whole line: what the line set, where
  // it moved and the branches it switched to before its bound count past it.
  std::vector<std::string> line_git_dirs;
  add_git_dirs_set_by(*line, line_git_dirs);
  CatastropheTextsByPart texts{LineHeads(&line_git_dirs)};
  texts.read(*line);
  CatastropheSearch out;
  out.unread = texts.texts().unread;
  // A definition and its call span commands by nature: the fork bomb's row
  // reads the whole line.
  const std::string whole = sanitize_for_pattern_match(command);
  const tivra_regex::Outcome bomb = rows[kForkBombRow].re.search(whole);
  out.unread = out.unread || bomb == tivra_regex::Outcome::LimitHit;
  const bool fork_bomb = bomb == tivra_regex::Outcome::Match && defines_a_fork_bomb(whole);
  std::optional<std::size_t> row = first_row_in(texts.texts(), 0, out.unread);
  if (fork_bomb && (!row || kForkBombRow < *row)) row = kForkBombRow;
  // Past the bound the reading keeps, the rest of the line is still read
  // for the rows, a part at a time: padding a line past the bound hides
  // no catastrophe at its end.
  if (!row) {
    classifier::words::commands_past_the_bound(command, call_folder, *line, [&](const classifier::words::CommandLine& part) {
      add_git_dirs_set_by(part, line_git_dirs);
      const std::size_t from = texts.texts().texts.size();
      texts.read(part);
      row = first_row_in(texts.texts(), from, out.unread);
      return !row;
    });
  }
  if (row) out.reason = rows[*row].reason;
  return out;
}

}  // namespace tivra_classifier::patterns
