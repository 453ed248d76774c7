#include "command_shortcuts.hpp"

#include <algorithm>
#include <unordered_set>

#include "command_reads.hpp"
#include "named_patterns.hpp"
#include "word_roles.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::shortcuts {

using tivra_regex::AnchoredMatcher;

namespace {

// A path that leaves `call_folder` (see escapes_workspace), written with
// its variables and folder words already placed.
bool placed_path_escapes(std::string_view placed, std::string_view call_folder) {
  if (placed.empty()) return false;
  std::string path = call_paths::expand_home(placed);
  if (path.starts_with("~") || path.starts_with("/")) return true;
  if (call_folder.empty()) {
    const std::string normal = call_paths::lexically_normal(path);
    return normal == ".." || normal.starts_with("../");
  }
  return !call_paths::all_forms_within(path, call_folder, {std::string(call_folder)});
}

bool word_escapes(std::string_view word, std::string_view call_folder) {
  const std::string placed = words::with_folder_placed(words::expand_variables(word));
  if (placed_path_escapes(placed, call_folder)) return true;
  // A variable that comes out empty when the line runs: "$X/.." is "/..".
  const auto bare = words::without_expansions(placed);
  return bare && placed_path_escapes(*bare, call_folder);
}

}  // namespace

std::string command_text(const words::Command& cmd, std::size_t at, bool git_from_subcommand) {
  const auto& w = cmd.words;
  if (at >= w.size()) return {};
  std::string text(program_name(words::command_word(w[at])));
  std::size_t from = at + 1;
  if (git_from_subcommand && text == "git") from = read_git_head(w, at).subcommand;
  for (std::size_t k = from; k < w.size(); ++k) {
    text.push_back(' ');
    for (char c : w[k]) text.push_back(c == '\n' ? ' ' : c);
  }
  return text;
}

std::optional<PlainCommand> plain_command(const words::CommandLine& line) {
  // A substitution runs commands of its own, whatever the program does.
  if (line.commands.size() != 1 || line.unread || line.substitution) return std::nullopt;
  const words::Command& cmd = line.commands.front();
  const auto& chain = words::program_chain(cmd);
  if (chain.size() != 1 || chain.front() != 0) return std::nullopt;
  // A word whose value only running the line gives could be any path or
  // option: the command is not known, unless its program can only show it.
  if (words::has_unknown_word(cmd) && !cmd.inert && !reads::unknown_words_only_shown(cmd)) return std::nullopt;
  return PlainCommand{&cmd, command_text(cmd, 0)};
}

bool escapes_workspace(const words::Command& cmd, std::string_view call_folder) {
  // Only the words the program takes as paths: what echo prints, a search
  // pattern or a commit message names no place, and a value glued to its
  // option ("-t../..") names the place the same value would as a word.
  const auto& w = cmd.words;
  const std::size_t at = std::min(words::program_index(cmd), w.empty() ? std::size_t{0} : w.size() - 1);
  // A word named again leads where it led the first time.
  std::unordered_set<std::string_view> judged;
  for (const std::string& word : words::path_words(w, at)) {
    if (judged.insert(word).second && word_escapes(word, call_folder)) return true;
  }
  return false;
}

bool reads_secret_outside_workspace(const words::Command& cmd, std::string_view call_folder) {
  const auto& w = cmd.words;
  const std::size_t at = std::min(words::program_index(cmd), w.empty() ? std::size_t{0} : w.size() - 1);
  for (const std::string& word : words::path_words(w, at)) {
    if (named::sensitive_ref().is_match_or_limit(word) && path_leaves_workspace(cmd, word, call_folder)) return true;
  }
  return false;
}

bool rm_reaches_unrecoverable(const words::Command& cmd, std::string_view call_folder) {
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  if (at >= w.size() || program_name(words::command_word(w[at])) != "rm" || call_folder.empty()) return false;
  const call_paths::RealPath folder = call_paths::resolve(call_folder, "");
  const std::string root = folder.path.value_or(call_paths::absolute_normal(call_folder, ""));
  bool options_done = false;
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view word = w[k];
    if (!options_done && word == "--") {
      options_done = true;
      continue;
    }
    if ((!options_done && word.size() > 1 && word.front() == '-') || word.empty()) continue;
    std::string placed = call_paths::expand_home(words::with_folder_placed(words::expand_variables(word)));
    // rm removes a link itself, not what it leads to, unless the path goes on past it.
    while (placed.size() > 1 && placed.ends_with("/")) placed += ".";
    const auto slash = placed.rfind('/');
    std::optional<std::string> reached;
    if (slash == std::string::npos) continue;  // a name in the folder itself: the rule reads it as written
    const std::string dir = slash == 0 ? std::string("/") : placed.substr(0, slash);
    const std::string last = placed.substr(slash + 1);
    const call_paths::RealPath real_dir = call_paths::resolve(dir, call_folder);
    if (real_dir.unknown) return true;
    if (!real_dir.path) continue;
    reached = call_paths::lexically_normal(*real_dir.path + "/" + last);
    if (!call_paths::is_within(*reached, root) || *reached == root) continue;
    const std::string_view inside = std::string_view(*reached).substr(root == "/" ? 1 : root.size() + 1);
    if (named::class_c_rm_non_recoverable().is_match_or_limit(inside)) return true;
  }
  return false;
}

bool runs_or_writes_beyond_its_work(const words::Command& cmd, std::string_view call_folder) {
  const auto& w = cmd.words;
  const std::size_t at = words::program_index(cmd);
  if (at >= w.size()) return false;
  if (reads::runs_or_writes(w, at)) return true;
  if (program_name(words::command_word(w[at])) != "git") return false;
  const GitHead head = read_git_head(w, at);
  if (head.configured || head.refused || reads::git_option_runs_or_writes(w, head.subcommand)) return true;
  const std::vector<std::string_view> folders = head.folders();
  return std::any_of(folders.begin(), folders.end(),
                     [&](std::string_view folder) { return word_escapes(folder, call_folder); });
}

bool path_leaves_workspace(const words::Command& cmd, std::string_view word, std::string_view call_folder) {
  if (word_escapes(word, call_folder)) return true;
  if (call_folder.empty() || cmd.folders.empty()) return false;
  const std::string placed = words::with_folder_placed(words::expand_variables(word));
  if (placed.starts_with("/") || placed.starts_with("~")) return false;  // judged above
  if (cmd.folder_unknown) return true;
  const std::vector<std::string> root{std::string(call_folder)};
  const auto forms = words::resolved(placed, cmd.folders);
  return std::any_of(forms.begin(), forms.end(),
                     [&](const std::string& form) { return !call_paths::all_forms_within(form, "", root); });
}

bool redirects_leave_workspace(const words::Command& cmd, std::string_view call_folder) {
  return std::any_of(cmd.redirects.begin(), cmd.redirects.end(), [&](const std::string& file) {
    for (std::string_view device : {"/dev/null", "/dev/stdin", "/dev/stdout", "/dev/stderr"}) {
      if (file == device) return false;
    }
    return path_leaves_workspace(cmd, file, call_folder);
  });
}

namespace {

// The command's text from its first program on (as `command_text` writes
// it, git from its subcommand), and where in it each later program of the
// chain is read from: every runner's program is the last part of its
// word, so the text from that program on is the tail of this one. A chain
// of n runners is then one text, not n texts of about the same length.
struct ChainText {
  std::string text;
  std::vector<std::optional<std::size_t>> starts;  // per program of the chain; none: read on its own
};

ChainText chain_text(const words::Command& cmd, const std::vector<std::size_t>& chain) {
  ChainText out;
  const auto& w = cmd.words;
  out.text = command_text(cmd, chain.front(), true);
  out.starts.assign(chain.size(), std::nullopt);
  out.starts.front() = 0;
  if (chain.size() == 1 || program_name(words::command_word(w[chain.front()])) == "git") return out;
  // Where each word after the first program ends in the text.
  std::vector<std::size_t> word_end(w.size(), 0);
  std::size_t at = program_name(words::command_word(w[chain.front()])).size();
  for (std::size_t k = chain.front() + 1; k < w.size(); ++k) word_end[k] = at += 1 + w[k].size();
  for (std::size_t step = 1; step < chain.size(); ++step) {
    const std::size_t k = chain[step];
    const std::string_view name = program_name(words::command_word(w[k]));
    // git is read from its subcommand, and a name holding a line feed is
    // written differently inside the text: both read on their own.
    if (name == "git" || name.find('\n') != std::string_view::npos) continue;
    out.starts[step] = word_end[k] - name.size();
  }
  return out;
}

}  // namespace

std::optional<std::size_t> first_row_in_commands(
    const words::CommandLine& line, std::span<const patterns::ReasonRow> rows,
    const std::function<bool(std::size_t, std::string_view)>& skip) {
  std::optional<std::size_t> first;
  for (const auto& cmd : line.commands) {
    const auto& chain = words::program_chain(cmd);
    if (chain.empty()) continue;
    const ChainText whole = chain_text(cmd, chain);
    // Each row is tried once at the start of every program's text, an
    // anchored attempt: the text is checked once for all of them, so a
    // chain costs each row about the command's length. A row that can
    // match a long way from its start on a runner's own name ("env" then
    // anything up to "-S") would read the rest of the chain for every
    // runner: rows begin at the program they judge.
    std::vector<std::optional<AnchoredMatcher>> matchers(rows.size());
    for (std::size_t step = 0; step < chain.size(); ++step) {
      std::string own;
      std::string_view text;
      if (whole.starts[step]) {
        text = std::string_view(whole.text).substr(*whole.starts[step]);
      } else {
        own = command_text(cmd, chain[step], true);
        text = own;
      }
      for (std::size_t row = 0; row < rows.size() && (!first || row < *first); ++row) {
        tivra_regex::Outcome found;
        if (whole.starts[step]) {
          if (!matchers[row]) matchers[row].emplace(rows[row].re, whole.text);
          found = matchers[row]->at(*whole.starts[step]);
        } else {
          found = AnchoredMatcher(rows[row].re, own).at(0);
        }
        const bool holds = found != tivra_regex::Outcome::NoMatch;
        if (holds && !skip(row, text)) first = row;
      }
    }
  }
  return first;
}

}  // namespace tivra_classifier::classifier::shortcuts
