#include "tivra_risk_classifier/git_push.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "text_format.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/git_push_words.hpp"
#include "tivra_classifier/line_readings.hpp"
#include "tivra_base/utf8.hpp"

namespace tivra_risk_classifier {

namespace {

using tivra_classifier::GitHead;
using tivra_classifier::GitHeadEffect;
using tivra_classifier::hands_on_a_script;
using tivra_classifier::inner_script;
using tivra_classifier::is_assignment;
using tivra_classifier::is_shell;
using tivra_classifier::leads_a_command;
using tivra_classifier::read_shell_line;
using tivra_classifier::runs_the_command_after;
using tivra_classifier::ShellLine;
using tivra_classifier::ShellWord;
using tivra_classifier::SimpleCommand;

// A shell script inside a command ("bash -c '…'", "eval …") is read again,
// no deeper than this.
constexpr int kMaxScriptDepth = 4;

class PushFinder {
 public:
  // `follow_scripts`: read the scripts a command hands to a shell; the
  // commands as run hold them already.
  explicit PushFinder(PushLine& out, bool follow_scripts = true) : out_(out), follow_scripts_(follow_scripts) {}

  void command(const SimpleCommand& command, bool inside_script, int depth) {
    const auto& words = command.words;
    std::size_t k = 0;
    while (k < words.size() && is_assignment(words[k].text)) ++k;
    bool wrapped = inside_script || k > 0;
    if (k >= words.size()) return;
    // Program names are read in lower case, as a file system that folds
    // case finds them ("GIT push" runs git there); one written otherwise is
    // never git called directly.
    const std::string first = folded_name(words[k].text);
    if (leads_a_command(words[k].text) || runs_the_command_after(first)) {
      // The command it runs: the first git, shell or eval word after it.
      wrapped = true;
      std::size_t j = k + 1;
      while (j < words.size() && !runs_something(folded_name(words[j].text))) ++j;
      // None: the wrapper may still run a script of its own ("env -S '…'").
      if (j < words.size()) k = j;
    }
    const std::string name = folded_name(words[k].text);
    if (name == "git") {
      wrapped = wrapped || program_name(words[k].text) != name;
      const std::size_t before = out_.pushes.size();
      git(words, k, wrapped);
      // GIT_DIR or GIT_WORK_TREE set for it, before it or through a runner.
      const bool repository_named = std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(k), [](const ShellWord& w) {
        return w.text.starts_with("GIT_DIR=") || w.text.starts_with("GIT_WORK_TREE=");
      });
      if (out_.pushes.size() > before && repository_named) out_.pushes.back().repository_named = true;
      return;
    }
    // Only the programs that hand a script on are worth their words'
    // copies: a long command of anything else is not copied again.
    if (!follow_scripts_ || !hands_on_a_script(name)) return;
    std::vector<std::string> texts{name};
    for (std::size_t j = k + 1; j < words.size(); ++j) texts.push_back(words[j].text);
    if (const auto script = inner_script(texts)) script_text(*script, depth);
  }

 private:
  static bool runs_something(std::string_view name) { return name == "git" || name == "eval" || is_shell(name); }

  static std::string folded_name(std::string_view word) {
    return tivra_base::utf8::ascii_lower(program_name(word));
  }

  void script_text(std::string_view script, int depth) {
    if (depth + 1 > kMaxScriptDepth) return;
    const auto inner = tivra_classifier::shared_shell_line(script);
    for (const auto& c : inner->commands) command(c, true, depth + 1);
  }

  void git(const std::vector<ShellWord>& words, std::size_t at, bool wrapped) {
    const GitHead head = tivra_classifier::read_git_head(words, at);
    if (head.command != "push") return;  // another git command, or none
    GitPush push;
    push.wrapped = wrapped;
    for (std::size_t i = at + 1; i <= head.subcommand; ++i) push.expands = push.expands || words[i].expands;
    for (const tivra_classifier::GitHeadWord& o : head.options) {
      const auto effect = o.option ? std::optional(o.option->effect) : std::nullopt;
      if (effect == GitHeadEffect::NoPager) continue;
      push.git_options = true;
      if (!o.value) continue;
      if (effect == GitHeadEffect::SetsConfig || effect == GitHeadEffect::SetsConfigFromEnv)
        push.config.emplace_back(*o.value);
      else if (effect == GitHeadEffect::MovesFolder) push.moves.emplace_back(*o.value);
    }
    // The folder git runs in is no longer where it finds its repository.
    push.repository_named = head.has(GitHeadEffect::NamesRepository) || head.has(GitHeadEffect::NamesWorkTree) ||
                            head.has(GitHeadEffect::Bare);
    push_arguments(push, words, head.subcommand + 1);
    out_.pushes.push_back(std::move(push));
  }

  // The words after "push", read with git push's own table of options.
  static void push_arguments(GitPush& push, const std::vector<ShellWord>& words, std::size_t from) {
    std::vector<std::string> texts;
    texts.reserve(words.size() - std::min(from, words.size()));
    for (std::size_t i = from; i < words.size(); ++i) {
      if (words[i].expands) push.expands = true;
      texts.push_back(words[i].text);
    }
    const tivra_classifier::PushWords read = tivra_classifier::read_push_words(texts);
    push.force = read.force;
    push.lease = read.lease;
    push.lease_with_value = read.lease_with_value;
    push.if_includes = read.if_includes;
    push.mirror = read.mirror;
    push.prune = read.prune;
    push.every_ref = read.all_branches || read.tags || read.mirror;
    push.deletes = read.deletes;
    push.runs_program = read.runs_program;
    push.remote = read.remote;
    push.repo_option = read.repo_option;
    push.refspecs = read.refspecs;
  }

  PushLine& out_;
  bool follow_scripts_;
};

// Where the push runs: each of the command's folders moved by its -C
// folders; nothing when any is not told.
std::vector<std::string> push_folders(const GitPush& push, const tivra_classifier::CommandAsRun& cmd) {
  if (push.repository_named || cmd.folder_unknown || cmd.folders.empty()) return {};
  std::vector<std::string> out;
  for (const std::string& start : cmd.folders) {
    std::string folder = start;
    for (const std::string& move : push.moves) {
      if (move.find_first_of("$`") != std::string::npos) return {};
      folder = tivra_classifier::call_paths::absolute_normal(move, folder);
      if (!folder.starts_with("/")) return {};
    }
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
  }
  return out;
}

}  // namespace

PushLine read_push_line(std::string_view text) { return read_push_line(tivra_classifier::shared_shell_line(text), text); }

PushLine read_push_line(std::shared_ptr<const tivra_classifier::ShellLine> line, std::string_view text) {
  PushLine out;
  out.line = std::move(line);
  out.config_from_environment = text.find("GIT_CONFIG") != std::string_view::npos;
  PushFinder finder(out);
  for (const auto& command : out.line->commands) finder.command(command, false, 0);
  return out;
}

PushLine read_push_line(const tivra_classifier::LineAsRun& run, std::shared_ptr<const tivra_classifier::ShellLine> line,
                        std::string_view text) {
  PushLine out;
  out.line = std::move(line);
  out.config_from_environment = text.find("GIT_CONFIG") != std::string_view::npos;
  PushFinder finder(out, false);
  std::size_t commands = 0;
  for (const auto& cmd : run.commands) {
    // What only a cautious reading finds (a comment, a here-document's
    // body) is not run by the shell.
    if (cmd.with_caution) continue;
    ++commands;
    SimpleCommand words;
    words.words.reserve(cmd.words.size());
    for (const std::string& word : cmd.words) words.words.push_back(ShellWord{word, cmd.unknown});
    const std::size_t before = out.pushes.size();
    finder.command(words, false, 0);
    for (std::size_t k = before; k < out.pushes.size(); ++k) out.pushes[k].folders = push_folders(out.pushes[k], cmd);
  }
  out.hands_on = run.unread || commands > out.line->commands.size();
  // The line is its push alone only where no word of it is expanded.
  if (out.line->commands.size() == 1) {
    const auto& written = out.line->commands.front().words;
    const bool expands = std::any_of(written.begin(), written.end(), [](const ShellWord& w) { return w.expands; });
    for (auto& push : out.pushes) push.expands = push.expands || expands;
  }
  return out;
}

bool rewrites_push(std::string_view setting) {
  // Section and key names are case-insensitive; the remote's name is not.
  const std::string key = tivra_base::utf8::ascii_lower(setting.substr(0, setting.find('=')));
  if (!key.starts_with("remote.")) return false;
  const std::string_view rest = std::string_view(key).substr(7);
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view variable = rest.substr(dot + 1);
  return variable == "mirror" || variable == "push";
}

bool push_forces(const GitPush& push, bool config_from_environment) {
  if (push.force || push.lease || push.lease_with_value || push.if_includes || push.mirror || push.prune ||
      config_from_environment)
    return true;
  if (std::any_of(push.config.begin(), push.config.end(), [](const std::string& s) { return rewrites_push(s); }))
    return true;
  return std::any_of(push.refspecs.begin(), push.refspecs.end(),
                     [](const std::string& r) { return read_refspec(r).force; });
}

bool push_deletes(const GitPush& push) {
  if (push.deletes) return true;
  return std::any_of(push.refspecs.begin(), push.refspecs.end(),
                     [](const std::string& r) { return read_refspec(r).deletes; });
}

std::optional<std::string> push_destination(const GitPush& push) {
  // The repository named on the command line wins over --repo.
  if (push.remote) return push.remote;
  return push.repo_option;
}

bool names_a_location(std::string_view destination) {
  if (destination.empty()) return false;
  if (destination.find("://") != std::string_view::npos) return true;
  if (destination.starts_with('/') || destination.starts_with('~') || destination.starts_with("./") ||
      destination.starts_with("../") || destination == "." || destination == "..")
    return true;
  // "host:path", git's short form of an ssh URL: a ":" before any "/".
  const auto colon = destination.find(':');
  if (colon != std::string_view::npos && colon < destination.find('/')) return true;
  return destination.ends_with(".git") || destination.ends_with(".git/");
}

std::optional<std::string> pushed_location(const PushLine& line) {
  for (const auto& push : line.pushes) {
    const auto destination = push_destination(push);
    if (destination && names_a_location(*destination)) return destination;
  }
  return std::nullopt;
}

std::string location_as_shown(std::string_view destination) {
  std::string shown(destination);
  if (const auto scheme = shown.find("://"); scheme != std::string::npos) {
    const auto host_end = shown.find('/', scheme + 3);
    const auto at = shown.rfind('@', host_end == std::string::npos ? std::string::npos : host_end);
    if (at != std::string::npos && at > scheme) shown.erase(scheme + 3, at + 1 - (scheme + 3));
  }
  constexpr std::size_t kLongest = 200;
  if (shown.size() > kLongest) {
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "\u2026";
  }
  return tivra_base::utf8::is_valid(shown) ? shown : tivra_base::utf8::lossy_decode(shown);
}

bool runs_only_the_push(const PushLine& line) {
  const ShellLine& l = *line.line;
  if (l.commands.size() != 1 || line.pushes.size() != 1) return false;
  if (l.substitution || l.redirect || l.comment || l.grouping || !l.complete) return false;
  const GitPush& push = line.pushes.front();
  return !line.hands_on && !push.wrapped && !push.git_options && !push.runs_program && !push.expands &&
         !line.config_from_environment;
}

}  // namespace tivra_risk_classifier
