#include "git_messages.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <optional>
#include <string_view>

#include "command_reads.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::git_messages {

namespace {

// How one subcommand reads the options that matter here.
struct MessageOptions {
  std::string_view value_letters;  // value: the rest of the cluster, or the next word
  std::string_view glued_letters;  // value only when glued ("-S<key>")
  std::string_view file_letters;   // among the value letters: the value is a message file
  std::span<const std::string_view> file_longs;
  // Other long options whose value may be the next word.
  std::span<const std::string_view> value_longs;
  bool mailboxes = false;  // every operand is a file of mails
};

constexpr std::string_view kMessageFileLongs[] = {"file"};
constexpr std::string_view kCommitFileLongs[] = {"file", "template"};
constexpr std::string_view kMessageValueLongs[] = {
    "message", "author", "date", "cleanup", "reuse-message", "reedit-message", "fixup", "squash", "trailer",
    "strategy", "strategy-option", "into-name", "local-user", "pathspec-from-file", "format", "sort", "contains",
    "no-contains", "points-at", "merged", "no-merged"};

constexpr std::string_view kMailValueLongs[] = {
    "patch-format", "exclude", "include", "directory", "whitespace", "resolvemsg", "quoted-cr", "empty"};

// The subcommand word of a git command (w.size() when none) and how it
// reads its options; none for a subcommand that records no message.
struct Subcommand {
  std::size_t at = 0;
  std::optional<MessageOptions> options;
};

Subcommand message_subcommand(const std::vector<std::string>& w) {
  Subcommand out{w.size(), std::nullopt};
  const std::size_t at = words::program_index(w);
  if (at >= w.size() || program_name(words::command_word(w[at])) != "git") return out;
  std::size_t k = read_git_head(w, at).subcommand;
  if (k >= w.size()) return out;
  const std::string_view sub = w[k];
  if (sub == "notes") {
    // notes' own options ("--ref <ref>"), then the notes command.
    ++k;
    while (k < w.size() && w[k].starts_with("-")) k += w[k] == "--ref" ? 2 : 1;
    if (k >= w.size()) return out;
    const std::string_view verb = w[k];
    if (verb != "add" && verb != "append" && verb != "edit") return out;
    out.at = k;
    out.options = MessageOptions{"mFCc", "", "F", kMessageFileLongs, kMessageValueLongs, false};
    return out;
  }
  out.at = k;
  if (sub == "commit") out.options = MessageOptions{"mFCct", "uS", "Ft", kCommitFileLongs, kMessageValueLongs, false};
  else if (sub == "merge") out.options = MessageOptions{"mFsX", "S", "F", kMessageFileLongs, kMessageValueLongs, false};
  else if (sub == "tag") out.options = MessageOptions{"mFu", "n", "F", kMessageFileLongs, kMessageValueLongs, false};
  else if (sub == "commit-tree") out.options = MessageOptions{"pmF", "S", "F", kMessageFileLongs, kMessageValueLongs, false};
  else if (sub == "am") out.options = MessageOptions{"", "CpS", "", {}, kMailValueLongs, true};
  return out;
}

bool long_is_any(std::string_view word, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return words::long_option_is(word, n); });
}

}  // namespace

bool records_a_message(const words::Command& cmd) { return message_subcommand(cmd.words).options.has_value(); }

std::vector<MessageFile> message_files(const words::Command& cmd) {
  const auto& w = cmd.words;
  std::vector<MessageFile> out;
  const Subcommand sub = message_subcommand(w);
  if (!sub.options) return out;
  const MessageOptions& p = *sub.options;
  // git reads a relative file from the folder -C moved it to (and may from
  // its work tree): each such reading is listed too.
  const std::vector<std::string_view> moved = read_git_head(w, words::program_index(w)).folders();
  auto add = [&](std::size_t word, std::string_view path) {
    if (path.empty() || path == "-") return;
    out.push_back({word, std::string(path)});
    if (path.starts_with("/") || path.starts_with("~")) return;
    for (std::string_view folder : moved) out.push_back({word, std::string(folder) + "/" + std::string(path)});
  };
  for (std::size_t k = sub.at + 1; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") {
      // Everything after it is an operand.
      if (p.mailboxes) {
        for (++k; k < w.size(); ++k) add(k, w[k]);
      }
      break;
    }
    if (o.size() < 2 || o.front() != '-') {
      if (p.mailboxes) add(k, o);
      continue;
    }
    if (o.starts_with("--")) {
      const auto eq = o.find('=');
      // An abbreviation shared with another option makes git refuse the
      // command: reading it as the file costs nothing.
      if (long_is_any(o, p.file_longs)) {
        if (eq != std::string_view::npos) {
          add(k, o.substr(eq + 1));
        } else if (k + 1 < w.size()) {
          add(k + 1, w[k + 1]);
          ++k;
        }
      } else if (eq == std::string_view::npos && long_is_any(o, p.value_longs)) {
        ++k;
      }
      continue;
    }
    for (std::size_t c = 1; c < o.size(); ++c) {
      const char letter = o[c];
      if (p.glued_letters.find(letter) != std::string_view::npos) break;
      if (p.value_letters.find(letter) == std::string_view::npos) continue;
      const bool file = p.file_letters.find(letter) != std::string_view::npos;
      if (c + 1 < o.size()) {
        if (file) add(k, o.substr(c + 1));
      } else if (k + 1 < w.size()) {
        if (file) add(k + 1, w[k + 1]);
        ++k;
      }
      break;
    }
  }
  return out;
}

}  // namespace tivra_classifier::classifier::git_messages
