// The commands of a line as the catastrophe rows read them: the commands
// of the one reading of the line (what runners, shells, find, git, ssh,
// tmux and an interpreter's code hand on included), each written out as
// bash will run it: the program known by its place, and each command in
// every form it may run with: as written, with the variables this process
// lacks empty, with each combination of the values the line gives its
// variables put in, with the folder a "cd" of the line moved to placed
// before its relative paths, and from the first destructive program a
// program it does not know runs ("docker exec box rm -rf /").
#include "catastrophe_texts.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/work_budget.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/git_head_options.hpp"
#include "tivra_classifier/git_push_words.hpp"
#include "tivra_classifier/git_refspec.hpp"
#include "tivra_classifier/patterns.hpp"
#include "tivra_classifier/shell_line.hpp"
#include "command_reads.hpp"
#include "gnu_long_options.hpp"
#include "work_steps.hpp"

namespace tivra_classifier::patterns {

namespace {

using classifier::words::Command;
using classifier::words::CommandLine;

// The readings of one command with the values the line gives its
// variables: past this many, the line is the owner's to judge.
constexpr std::size_t kMaxValueCombinations = 256;
// All the forms of a line's commands beyond the forms as written hold at
// most this many bytes, and this many for each byte of the commands as
// written: a line costs time linear in its length, whatever it repeats.
// Past it the line is the owner's to judge.
constexpr std::size_t kReadingBytesBase = 64 * 1024;
constexpr std::size_t kReadingBytesPerByte = 4;
// The forms with the words bash makes (globs matched, values split) hold
// at most this many bytes beyond four times the line's: more than all the
// names a line's globs may make.
constexpr std::size_t kMadeWordsBytesBase = 2 * 1024 * 1024;
// A folder the line's "cd" commands lead to is followed through this many
// relative moves from one written in full ("cd ~", "cd /x"), and no longer
// than this: a line of many "cd a" would otherwise grow it without end.
constexpr int kMaxRelativeMoves = 16;
constexpr std::size_t kMaxFolderLength = 1024;

// Programs whose words are only data to them: a search pattern, text to
// print. Nothing they are given runs.
bool words_are_data(std::string_view program) {
  static const std::unordered_set<std::string_view> programs{"grep", "egrep", "fgrep", "zgrep", "rg",
                                                             "ag",   "ack",   "echo",  "printf"};
  return programs.contains(program);
}

// Programs that send a request over the network, and the interpreters whose
// code may: only in their commands does an address or a header of the
// vendor's API mean a call to it.
bool sends_requests(std::string_view program) {
  static const std::unordered_set<std::string_view> programs{
      "curl", "wget",   "http",    "https",  "xh",     "httpie", "aria2c",   "fetch",  "lwp-request",
      "GET",  "POST",   "PUT",     "HEAD",   "nc",     "ncat",   "netcat",   "socat",  "openssl",
      "telnet", "python", "python3", "node", "deno",   "bun",    "ruby",     "perl",   "php",
      "osascript", "pwsh", "powershell"};
  return programs.contains(program);
}

// A word that only names the root folder ("//", "/.", "/./"): the rows
// read it as "/".
bool names_the_root(std::string_view word) {
  return word.size() > 1 && word.front() == '/' && word.find_first_not_of("/.") == std::string_view::npos &&
         call_paths::lexically_normal(word) == "/";
}

// A word that names the home folder or a folder above it (not the root,
// which has a row of its own) in any spelling: "~", "$HOME", "~me",
// "/home/me", "/home/me/", "$HOME/..", "/home". The rows read it as "~":
// deleting it deletes the home folder with everything in it. `home` is
// HOME normalised, without a trailing "/"; empty when unset or "/".
bool names_the_home(std::string_view word, std::string_view home) {
  if (home.empty() || word.empty() || (word[0] != '/' && word[0] != '~' && word[0] != '$')) return false;
  const std::string expanded = call_paths::expand_home(word);
  if (!expanded.starts_with("/")) return false;
  std::string normal = call_paths::lexically_normal(expanded);
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (normal == "/") return false;
  return normal == home || (home.size() > normal.size() && home.starts_with(normal) && home[normal.size()] == '/');
}

// HOME as `names_the_home` compares it.
std::string home_folder_compared() {
  std::string home = call_paths::lexically_normal(call_paths::home());
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home.starts_with("/") && home != "/" ? home : std::string();
}

// The word as the rows read a folder it names: the root as "/", the home
// folder (or a folder above it) as "~", and their contents as "/*" and
// "~/*"; any other word as it is.
std::string_view folder_as_rows_read(std::string_view word, std::string_view home) {
  if (names_the_root(word)) return "/";
  if (names_the_home(word, home)) return "~";
  if (word.size() > 2 && word.ends_with("/*") && names_the_home(word.substr(0, word.size() - 2), home)) return "~/*";
  return word;
}

bool holds_blank_or_quote(std::string_view word) {
  return word.empty() || word.find_first_of(" \t\n\r\f\v'\"") != std::string_view::npos;
}

void append_quoted(std::string& text, std::string_view word) {
  if (!holds_blank_or_quote(word)) {
    text += word;
  } else if (word.find('\'') == std::string_view::npos) {
    ((text += '\'') += word) += '\'';
  } else {
    text.push_back('"');
    for (char c : word) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') text.push_back('\\');
      text.push_back(c);
    }
    text.push_back('"');
  }
}

// One command as the rows read it: its program's name and the words after
// it, a word of several parts quoted (kept where it is code or a request's
// header, blanked where it is data), then each redirect with its direction
// (" > file" for one it writes, " < file" for one it reads).
struct CommandWords {
  std::vector<std::string> words;
  std::vector<std::string> redirects;
  std::vector<bool> written;
  // The program chain of `words` and the program's place, worked out once
  // the words are (`find_programs`).
  std::vector<std::size_t> chain;
  std::size_t at = 0;

  void find_programs() {
    chain = classifier::words::program_chain(words);
    if (classifier::words::write_long_options_in_full(words, chain)) chain = classifier::words::program_chain(words);
    at = classifier::words::program_index(words, chain);
  }
  std::string_view program() const {
    return at < words.size() ? program_name(classifier::words::command_word(words[at])) : std::string_view();
  }
};

// `writes(k)`: the redirect at k writes its file.
template <typename Writes>
std::string rows_text_of(const std::vector<std::string>& w, std::size_t at, const std::vector<std::string>& redirects,
                         Writes writes, std::string_view home) {
  std::string text;
  if (at < w.size()) {
    const std::string_view program = program_name(classifier::words::command_word(w[at]));
    text += program;
    // A shell's script is read as commands of its own, and a data
    // program's words are data.
    const bool blank_several = words_are_data(program) || hands_on_a_script(program);
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      text.push_back(' ');
      const std::string& word = w[k];
      if (!holds_blank_or_quote(word)) {
        text += folder_as_rows_read(word, home);
        continue;
      }
      const std::string_view before = w[k - 1];
      const bool header = before == "-H" || before == "--header" || word.starts_with("-H") ||
                          word.starts_with("--header=");
      const bool code = preceding_token_is_exec_context(std::string(before) + " ");
      if (blank_several || !(header || code)) text += "''";
      else append_quoted(text, word);
    }
  }
  for (std::size_t k = 0; k < redirects.size(); ++k) {
    const std::string& target = redirects[k];
    const bool written = writes(k);
    text += written ? " > " : " < ";
    // A file read may be a here-string: data.
    if (!written && holds_blank_or_quote(target)) text += "''";
    else append_quoted(text, names_the_root(target) ? std::string_view("/") : std::string_view(target));
  }
  return text;
}

std::string rows_text(const CommandWords& c, std::string_view home) {
  return rows_text_of(
      c.words, c.at, c.redirects, [&](std::size_t k) { return static_cast<bool>(c.written[k]); }, home);
}

// A word after the program that names a destructive program: a program
// the rows do not know may run it ("docker exec box rm -rf /").
std::optional<std::size_t> wrapped_destructive_program(const std::vector<std::string>& w, std::size_t at) {
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    const std::string_view name = program_name(w[k]);
    if (name == "rm" || name == "dd" || name == "diskutil" || name.starts_with("mkfs") || name.starts_with("newfs"))
      return k;
  }
  return std::nullopt;
}

bool any_program_sends(const CommandWords& c) {
  for (std::size_t p : c.chain) {
    if (sends_requests(program_name(classifier::words::command_word(c.words[p])))) return true;
  }
  return false;
}

// The word with each plain "$NAME" or "${NAME}" of a variable this process
// does not have or holds empty, and the line does not set, read as the
// empty text it is where the shell has it so too; nothing when there is
// none.
std::optional<std::string> with_missing_variables_empty(std::string_view word,
                                                        const std::unordered_set<std::string>& line_names) {
  if (word.find('$') == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (auto p = next_named_parameter(word); p; p = next_named_parameter(word, p->end)) {
    const std::string name(p->name);
    if (!p->plain || name == "PWD" || name == "OLDPWD" || line_names.contains(name) ||
        tivra_base::env_non_empty(name.c_str()))
      continue;
    out.append(word.substr(copied, p->begin - copied));
    copied = p->end;
  }
  if (copied == 0) return std::nullopt;
  out.append(word.substr(copied));
  return out;
}

// The command as written: its words and redirect words, and which
// redirects write.
CommandWords written_words(const SimpleCommand& cmd) {
  CommandWords out;
  out.words.reserve(cmd.words.size());
  for (const ShellWord& word : cmd.words) out.words.push_back(word.text);
  out.redirects.reserve(cmd.redirects.size());
  out.written.assign(cmd.redirects.size(), false);
  for (const ShellWord& word : cmd.redirects) out.redirects.push_back(word.text);
  for (std::size_t k : cmd.written) {
    if (k < out.written.size()) out.written[k] = true;
  }
  out.find_programs();
  return out;
}

// The names the line may give a value to itself: each word of the command
// that is a name, or begins with one followed by "=" or "+=" ("d=x", "for
// d in", "read d", "export d=x"). What the line sets is not left empty.
void note_names_the_command_may_set(const SimpleCommand& cmd, std::unordered_set<std::string>& names) {
  for (const ShellWord& word : cmd.words) {
    const std::string& t = word.text;
    std::size_t end = 0;
    while (end < t.size() && classifier::words::is_variable_name_char(t[end], end == 0)) ++end;
    if (end == 0) continue;
    if (end == t.size() || t[end] == '=' || (t[end] == '+' && end + 1 < t.size() && t[end + 1] == '='))
      names.insert(t.substr(0, end));
  }
}

// Where the line's cd commands lead, as far as the text tells.
struct FolderState {
  std::optional<std::string> folder;
  int relative_moves = 0;
};

// What reading the line so far tells of a command about to run.
class CatastropheReader {
 public:
  explicit CatastropheReader(const HeadBranchOf& head_branch_of)
      : head_branch_of_(head_branch_of), home_(home_folder_compared()) {}

  // The commands of a line, or of the next part of one.
  void read(const CommandLine& line) {
    out_.unread = out_.unread || line.unread;
    // The names set anywhere in the line, and the size of what it runs as
    // written, first.
    std::size_t written_bytes = 0;
    auto note = [&](const Command& cmd) {
      const SimpleCommand& w = written_of(cmd);
      note_names_the_command_may_set(w, line_names_);
      for (const ShellWord& word : w.words) written_bytes += word.text.size() + 1;
      for (const ShellWord& word : w.redirects) written_bytes += word.text.size() + 3;
    };
    for (const Command& cmd : line.commands) note(cmd);
    for (const Command& cmd : line.elsewhere) note(cmd);
    written_forms_.grant((written_forms_.limit == 0 ? kReadingBytesBase : 0) + kReadingBytesPerByte * written_bytes);
    made_forms_.grant((made_forms_.limit == 0 ? kMadeWordsBytesBase : 0) + kReadingBytesPerByte * written_bytes);
    // Each command in the order it was read; what another machine runs
    // with a folder of its own.
    std::size_t e = 0;
    FolderState remote;
    for (std::size_t k = 0; k < line.commands.size(); ++k) {
      for (; e < line.elsewhere.size() && line.elsewhere_after[e] <= k; ++e) read_command(line.elsewhere[e], remote);
      read_command(line.commands[k], here_);
    }
    for (; e < line.elsewhere.size(); ++e) read_command(line.elsewhere[e], remote);
  }

  // What only a cautious reading finds (a comment's text, a body fed to a
  // program that may not run it) blocks nothing: the other rules leave it
  // to the owner.
  void read_command(const Command& cmd, FolderState& folders) {
    if (!cmd.with_caution) read_command_as_run(cmd, folders);
  }

  const CatastropheTexts& texts() const { return out_; }

 private:
  // A command made of words alone (no written form kept) reads as its words.
  const SimpleCommand& written_of(const Command& cmd) {
    if (cmd.written) return *cmd.written;
    made_.emplace_back();
    for (const std::string& word : cmd.words) made_.back().words.push_back(ShellWord{word});
    for (const std::string& word : cmd.redirects) made_.back().redirects.push_back(ShellWord{word});
    return made_.back();
  }

  void read_command_as_run(const Command& cmd, FolderState& folders) {
    const SimpleCommand& written = written_of(cmd);
    // Each command read costs the judgement's budget by its words, which
    // each form of it copies.
    if (!tivra_base::spend_work(work_steps::kRowsText + work_steps::kWordCopied * (written.words.size() + written.redirects.size()))) {
      out_.unread = true;
      return;
    }
    if (read_plain_command(cmd, written, folders)) {
      note_values(written);
      return;
    }
    const CommandWords as_read = written_words(written);
    std::vector<std::string> heads;
    if (as_read.program() == "git") heads = head_branch_of_(cmd);
    command_folders_ = &cmd.folders.list();
    add_readings(written, as_read, heads, folders);
    add_made_words(cmd, folders);
    command_folders_ = nullptr;
    follow_cd(as_read, folders);
    note_work_tree_set(as_read);
    note_values(written);
  }

  // The command as bash makes its words: each glob the names it matches,
  // each value split, where that differs from the words as written (a file
  // named "-f" makes "git push -? origin main" a forced push). Its texts
  // count against a bound of their own, which the names a line's globs may
  // make fit in: past it the line is the owner's to judge.
  void add_made_words(const Command& cmd, const FolderState& folders) {
    if (cmd.as_written) return;
    CommandWords made{cmd.words, cmd.redirects, std::vector<bool>(cmd.redirects.size(), false)};
    for (std::size_t k : cmd.writes) made.written[k] = true;
    made.find_programs();
    std::vector<std::string> heads;
    if (made.program() == "git") heads = head_branch_of_(cmd);
    counting_ = &made_forms_;
    add_forms(std::move(made), heads, folders, true);
    counting_ = &written_forms_;
  }

  // A command with one form, its words as the reading has them: nothing
  // expands, no folder the line moved to is placed, it is no git command
  // (whose HEAD is named), no cd and wraps no destructive program. Its text
  // is written from the reading's words without copying them. False when
  // the command is not so plain.
  bool read_plain_command(const Command& cmd, const SimpleCommand& written, const FolderState& folders) {
    if (!cmd.written || !cmd.as_written || folders.folder) return false;
    auto expands = [](const ShellWord& word) { return word.expands; };
    if (std::any_of(written.words.begin(), written.words.end(), expands) ||
        std::any_of(written.redirects.begin(), written.redirects.end(), expands))
      return false;
    const auto& w = cmd.words;
    const std::size_t at = cmd.program_at;
    const std::string_view program = at < w.size() ? program_name(classifier::words::command_word(w[at])) : "";
    if (program == "git" || program == "cd" || program == "pushd") return false;
    if (at < w.size() && !words_are_data(program) && wrapped_destructive_program(w, at)) return false;
    bool sends = false;
    for (std::size_t p : cmd.programs) sends = sends || sends_requests(program_name(classifier::words::command_word(w[p])));
    auto writes = [&](std::size_t k) {
      return std::binary_search(written.written.begin(), written.written.end(), k);
    };
    add_text(rows_text_of(w, at, cmd.redirects, writes, home_), sends, false);
    return true;
  }

  // Adds a text; `extra` when it is a form beyond the one written, which
  // counts against the line's bound. False once past the bound.
  bool add_text(std::string text, bool sends, bool extra) {
    // Each text made costs the judgement's budget, which the rows' search
    // in it follows; past it the line is not read in full.
    if (!tivra_base::spend_work(work_steps::kRowsText + work_steps::kRowsTextByte * text.size())) {
      out_.unread = true;
      return false;
    }
    if (seen_.contains(text)) return true;
    if (extra) {
      if (counting_->spent + text.size() > counting_->limit) {
        out_.unread = true;
        return false;
      }
      counting_->spent += text.size();
    }
    out_.texts.push_back(std::move(text));
    out_.sends.push_back(sends);
    seen_.insert(out_.texts.back());
    return true;
  }

  // The forms of the command with what the line tells put in, one for each
  // branch HEAD may name (as written when none is known).
  bool add_forms(CommandWords reading, const std::vector<std::string>& heads, const FolderState& folders, bool extra) {
    if (heads.size() <= 1) return add_form(std::move(reading), heads.empty() ? nullptr : &heads.front(), folders, extra);
    return std::all_of(heads.begin(), heads.end(),
                       [&](const std::string& head) { return add_form(reading, &head, folders, extra); });
  }

  // A form of the command with what the line tells put in: HEAD named,
  // then as written, from the destructive program it wraps, and with the
  // line's folder placed.
  bool add_form(CommandWords reading, const std::string* head, const FolderState& folders, bool extra) {
    const bool sends = any_program_sends(reading);
    if (const auto forced = forced_push_text(reading, head); forced && !add_text(*forced, sends, true)) return false;
    name_push_destinations(reading, head);
    if (head) name_head(reading, *head);
    if (!add_text(rows_text(reading, home_), sends, extra)) return false;
    if (!add_wrapped_text(reading, sends)) return false;
    if (!add_cleaned_folders(reading, folders)) return false;
    if (!folders.folder) return true;
    place_folder(reading, *folders.folder);
    return add_text(rows_text(reading, home_), sends, true);
  }

  // Every form of the command the rows search: as written, with the
  // variables the process lacks empty, and with each combination of the
  // values the line gave its variables. A command read before in the same
  // state adds nothing new and is passed over.
  void add_readings(const SimpleCommand& cmd, const CommandWords& as_read, const std::vector<std::string>& heads,
                    const FolderState& folders) {
    std::vector<std::string_view> names;
    bool expands = false;
    auto note_names = [&](const ShellWord& word) {
      if (!word.expands) return;
      expands = true;
      for (auto p = next_named_parameter(word.text); p; p = next_named_parameter(word.text, p->end)) {
        if (p->plain && values_.contains(p->name) && std::find(names.begin(), names.end(), p->name) == names.end())
          names.push_back(p->name);
      }
    };
    for (const ShellWord& word : cmd.words) note_names(word);
    for (const ShellWord& word : cmd.redirects) note_names(word);
    // A command that expands nothing has one form (and the place of its
    // folder): a text kept once.
    if (!expands) {
      add_forms(as_read, heads, folders, false);
      return;
    }
    // The command's words, the values of its variables, the folder and
    // the branch: the same again gives the same texts.
    std::string state;
    for (const auto* items : {&as_read.words, &as_read.redirects}) {
      (state += std::to_string(items->size())) += ';';
      for (const std::string& item : *items) ((state += std::to_string(item.size())) += ':') += item;
    }
    for (bool w : as_read.written) state += w ? 'w' : 'r';
    for (std::string_view name : names) {
      ((state += '$') += name) += '=';
      for (const std::string& value : values_.find(name)->second) ((state += std::to_string(value.size())) += ':') += value;
    }
    ((state += '#') += std::to_string(told_values_)) += ';';
    (state += '@') += folders.folder.value_or("?");
    if (heads.empty()) state += "^?";
    for (const std::string& head : heads) ((state += '^') += std::to_string(head.size())) += head;
    if (!read_states_.insert(std::move(state)).second) return;

    if (!add_forms(as_read, heads, folders, false)) return;
    CommandWords empty = as_read;
    bool missing = false;
    auto empty_one = [&](std::string& word, bool word_expands) {
      if (!word_expands) return;
      if (auto emptied = with_missing_variables_empty(word, line_names_)) {
        word = std::move(*emptied);
        missing = true;
      }
    };
    for (std::size_t k = 0; k < cmd.words.size(); ++k) empty_one(empty.words[k], cmd.words[k].expands);
    for (std::size_t k = 0; k < cmd.redirects.size(); ++k) empty_one(empty.redirects[k], cmd.redirects[k].expands);
    empty.find_programs();
    if (missing && !add_forms(std::move(empty), heads, folders, true)) return;
    add_value_readings(cmd, as_read, names, heads, folders);
    if (auto told = with_values_the_line_tells(cmd, as_read)) add_forms(std::move(*told), heads, folders, true);
  }

  // The command with the values the line tells for what the shell expands
  // otherwise than a plain "$NAME": the positional parameters a "set --"
  // gave ("$@", "$*", "$1" …), an array's elements ("${A[@]}", "${A[0]}",
  // "$A"), and the word a "${NAME:-word}" (":=", "-", "=") stands for, or
  // the nothing "${NAME:+word}" stands for, where NAME is missing; each
  // list of values split into words. Nothing when none is there.
  std::optional<CommandWords> with_values_the_line_tells(const SimpleCommand& cmd, const CommandWords& as_read) {
    if (!positional_ && arrays_.empty() &&
        std::none_of(cmd.words.begin(), cmd.words.end(), [](const ShellWord& w) { return w.text.find("${") != std::string::npos; }))
      return std::nullopt;
    CommandWords out;
    bool told = false;
    auto put = [&](const ShellWord& word, std::vector<std::string>& into) {
      if (!word.expands) {
        into.push_back(word.text);
        return;
      }
      std::vector<std::string> made{std::string()};
      if (!told_in(word.text, made)) {
        into.push_back(word.text);
        return;
      }
      told = true;
      for (std::string& w : made) into.push_back(std::move(w));
    };
    for (const ShellWord& word : cmd.words) put(word, out.words);
    for (const ShellWord& word : cmd.redirects) {
      std::vector<std::string> made;
      put(word, made);
      for (std::string& w : made) out.redirects.push_back(std::move(w));
    }
    if (!told || out.redirects.size() != as_read.redirects.size()) return std::nullopt;
    out.written = as_read.written;
    out.find_programs();
    return out;
  }

  // `text` with what the line tells put in, into `made` (one word, or
  // several where a list of values stands): false when it tells nothing.
  bool told_in(std::string_view text, std::vector<std::string>& made) const {
    bool told = false;
    auto append = [&](std::string_view piece) { made.back() += piece; };
    auto append_list = [&](const std::vector<std::string>& values) {
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) made.emplace_back();
        made.back() += values[k];
      }
    };
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '$' || i + 1 >= text.size()) {
        append(text.substr(i, 1));
        ++i;
        continue;
      }
      const char d = text[i + 1];
      // "$@", "$*", "$1" … of a "set --".
      if (positional_ && (d == '@' || d == '*' || (d >= '1' && d <= '9'))) {
        if (d == '@' || d == '*') append_list(*positional_);
        else if (static_cast<std::size_t>(d - '1') < positional_->size()) append((*positional_)[static_cast<std::size_t>(d - '1')]);
        told = true;
        i += 2;
        continue;
      }
      if (d != '{') {
        // "$A": an array's first element.
        std::size_t end = i + 1;
        while (end < text.size() && classifier::words::is_variable_name_char(text[end], end == i + 1)) ++end;
        const auto array = arrays_.find(std::string_view(text).substr(i + 1, end - i - 1));
        if (end > i + 1 && array != arrays_.end()) {
          if (!array->second.empty()) append(array->second.front());
          told = true;
        } else {
          append(text.substr(i, std::max<std::size_t>(end - i, 1)));
        }
        i = std::max(end, i + 1);
        continue;
      }
      const std::size_t close = text.find('}', i + 2);
      const std::string_view inside = close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      if (std::optional<std::vector<std::string>> values = braced_values(inside); values && close != std::string_view::npos) {
        append_list(*values);
        told = true;
        i = close + 1;
        continue;
      }
      append(text.substr(i, 1));
      ++i;
    }
    return told;
  }

  // "${NAME:-word}" and its kin (":=", ":+", and each without the colon,
  // which then counts an empty value as set), read: the name, the
  // operator, and the word, unquoted where one pair of quotes holds it
  // whole ("${F-"-f"}"). Nothing for any other "${…}", nor where the word
  // holds what only running tells.
  struct DefaultExpansion {
    std::string_view name;
    char op = '-';
    bool colon = false;
    std::string_view word;
  };
  static std::optional<DefaultExpansion> read_default_expansion(std::string_view inside) {
    std::size_t end = 0;
    while (end < inside.size() && classifier::words::is_variable_name_char(inside[end], end == 0)) ++end;
    if (end == 0) return std::nullopt;
    DefaultExpansion out{inside.substr(0, end)};
    std::string_view rest = inside.substr(end);
    out.colon = rest.starts_with(':');
    if (out.colon) rest.remove_prefix(1);
    if (rest.empty() || (rest[0] != '-' && rest[0] != '=' && rest[0] != '+')) return std::nullopt;
    out.op = rest[0];
    out.word = rest.substr(1);
    if (out.word.size() >= 2 && (out.word.front() == '"' || out.word.front() == '\'') &&
        out.word.back() == out.word.front())
      out.word = out.word.substr(1, out.word.size() - 2);
    if (out.word.find_first_of("${`'\"\\") != std::string_view::npos) return std::nullopt;
    return out;
  }

  // Whether the shell puts in the default of `expansion`: its variable is
  // one the line does not set and this process does not have (or has
  // empty, after a colon).
  bool takes_default(const DefaultExpansion& expansion) const {
    const std::string name(expansion.name);
    if (line_names_.contains(name) || values_.contains(expansion.name)) return false;
    return expansion.colon ? !tivra_base::env_non_empty(name.c_str()) : !tivra_base::env_is_set(name.c_str());
  }

  // What "${…}" holding `inside` gives, where the line tells it.
  std::optional<std::vector<std::string>> braced_values(std::string_view inside) const {
    // A default the shell puts in for a variable the line does not set
    // and this process does not have ("${F:--f}"), or nothing for an
    // alternative ("${F:+-f}").
    if (const auto expansion = read_default_expansion(inside); expansion && !arrays_.contains(expansion->name)) {
      if (!takes_default(*expansion)) return std::nullopt;
      if (expansion->op == '+' || expansion->word.empty()) return std::vector<std::string>{};
      return std::vector{std::string(expansion->word)};
    }
    if (inside.find_first_of("${`'\"") != std::string_view::npos) return std::nullopt;
    if (positional_ && (inside == "@" || inside == "*")) return *positional_;
    if (positional_ && inside.size() == 1 && inside[0] >= '1' && inside[0] <= '9') {
      const auto n = static_cast<std::size_t>(inside[0] - '1');
      return n < positional_->size() ? std::vector<std::string>{(*positional_)[n]} : std::vector<std::string>{};
    }
    std::size_t end = 0;
    while (end < inside.size() && classifier::words::is_variable_name_char(inside[end], end == 0)) ++end;
    if (end == 0) return std::nullopt;
    const std::string_view name = inside.substr(0, end);
    const std::string_view rest = inside.substr(end);
    if (const auto array = arrays_.find(name); array != arrays_.end()) {
      if (rest.empty() || rest == "[0]") return array->second.empty() ? std::vector<std::string>{} : std::vector{array->second.front()};
      if (rest == "[@]" || rest == "[*]") return array->second;
    }
    return std::nullopt;
  }

  // "${NAME:=word}" and "${NAME=word}" give the variable the default they
  // put in, for the commands after too (": ${F:=-f}; git push $F …").
  void note_assigned_defaults(const SimpleCommand& cmd) {
    for (const ShellWord& word : cmd.words) {
      const std::string_view t = word.text;
      for (std::size_t open = t.find("${"); open != std::string_view::npos; open = t.find("${", open + 2)) {
        const std::size_t close = t.find('}', open + 2);
        if (close == std::string_view::npos) break;
        const auto expansion = read_default_expansion(t.substr(open + 2, close - open - 2));
        if (!expansion || expansion->op != '=' || !takes_default(*expansion)) continue;
        values_[std::string(expansion->name)] = {std::string(expansion->word)};
      }
    }
  }

  // A program that runs the words after it as a command of its own
  // ("docker exec box rm -rf /", "kubectl exec p -- rm …"): the rows read
  // from the first word that names a destructive program, once per command.
  bool add_wrapped_text(const CommandWords& reading, bool sends) {
    const auto& w = reading.words;
    const std::size_t at = reading.at;
    if (at >= w.size() || words_are_data(reading.program())) return true;
    const auto k = wrapped_destructive_program(w, at);
    if (!k) return true;
    CommandWords wrapped{{w.begin() + static_cast<std::ptrdiff_t>(*k), w.end()}, reading.redirects, reading.written};
    wrapped.find_programs();
    return add_text(rows_text(wrapped, home_), sends, true);
  }

  // The value of a variable for a command: its own assignment (before its
  // program, or env's), the line's, else the environment's.
  std::optional<std::string> variable_for(const CommandWords& c, std::string_view name) const {
    std::optional<std::string> value;
    for (std::size_t k = 0; k < c.at && k < c.words.size(); ++k) {
      const std::string_view word = c.words[k];
      if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=')
        value = std::string(word.substr(name.size() + 1));
    }
    if (value) return value;
    if (const auto it = values_.find(name); it != values_.end() && it->second.size() == 1) return it->second.front();
    return tivra_base::env_get(std::string(name).c_str());
  }

  // "git clean" takes away what git does not track in the folder it runs
  // in (each the line may run it in, moved by its -C folders), or in the
  // work tree it is given (--work-tree, GIT_WORK_TREE, or core.worktree
  // set in the repository by the line before): the rows read it
  // as a recursive delete of each such folder, or of the paths it names
  // there. Run in the home folder ("git -C ~ init && git -C ~ clean
  // -fdx") it empties it as "rm -rf ~" would. A dry run takes nothing.
  bool add_cleaned_folders(const CommandWords& c, const FolderState& folders) {
    if (c.program() != "git") return true;
    const auto& w = c.words;
    const GitHead head = read_git_head(w, c.at);
    if (head.command != "clean") return true;
    const std::size_t k = head.subcommand;
    const std::vector<std::string_view> moves = head.values(GitHeadEffect::MovesFolder);
    std::optional<std::string> tree;
    if (const auto trees = head.values(GitHeadEffect::NamesWorkTree); !trees.empty()) tree = std::string(trees.back());
    std::vector<std::string_view> pathspecs;
    bool options_done = false;
    for (std::size_t j = k + 1; j < w.size(); ++j) {
      const std::string_view o = w[j];
      if (options_done || !o.starts_with("-") || o == "-") {
        pathspecs.push_back(o);
      } else if (o == "--") {
        options_done = true;
      } else if (o == "-e" || o == "--exclude") {
        ++j;
      } else if (classifier::words::long_option_is(o, "dry-run") || (!o.starts_with("--") && o.find('n') != std::string_view::npos &&
                                                  o.find('e') == std::string_view::npos)) {
        return true;
      }
    }
    if (!tree) tree = variable_for(c, "GIT_WORK_TREE");
    std::vector<std::string> trees;
    if (tree) trees.push_back(*tree);
    else trees.insert(trees.end(), work_trees_set_.begin(), work_trees_set_.end());
    // Where it runs: each folder the line may run it in, and the one its
    // "cd" commands lead to; where none is known (a call without a
    // folder), only what its words name from "/" or the home folder.
    std::vector<std::string> bases;
    if (command_folders_ != nullptr) bases = *command_folders_;
    if (folders.folder) bases.push_back(*folders.folder);
    if (bases.empty()) bases.emplace_back();
    auto known_folder = [](std::string_view word) {
      return call_paths::expand_home(word).find_first_of("$`") == std::string::npos;
    };
    std::vector<std::string> cleaned;
    for (std::string folder : bases) {
      bool known = true;
      for (std::string_view move : moves) {
        known = known && known_folder(move);
        folder = call_paths::absolute_normal(move, folder);
      }
      if (!known) continue;
      std::vector<std::string> roots;
      for (const std::string& t : trees) roots.push_back(call_paths::absolute_normal(t, folder));
      if (trees.empty()) roots.push_back(folder);
      std::erase_if(roots, [](const std::string& root) { return !root.starts_with("/"); });
      for (const std::string& root : roots) {
        if (pathspecs.empty()) cleaned.push_back(root);
        for (std::string_view pathspec : pathspecs) {
          // Pathspec magic and globs may reach the whole tree.
          const bool whole = pathspec.starts_with(":") || pathspec.find_first_of("*?[") != std::string_view::npos;
          cleaned.push_back(whole ? root : call_paths::absolute_normal(pathspec, folder));
        }
      }
    }
    for (const std::string& path : cleaned) {
      CommandWords removes{{"rm", "-rf", "--", path}, {}, {}};
      removes.find_programs();
      if (!add_text(rows_text(removes, home_), false, true)) return false;
    }
    return true;
  }

  // A work tree the line sets for the commands after it, with "git config
  // core.worktree X" (or "git config set core.worktree X"): a later
  // "git clean" may empty it.
  void note_work_tree_set(const CommandWords& c) {
    if (c.program() != "git" || work_trees_set_.size() >= kMaxWorkTreesSet) return;
    const auto& w = c.words;
    const GitHead head = read_git_head(w, c.at);
    if (head.command != "config") return;
    for (std::size_t j = head.subcommand + 1; j + 1 < w.size(); ++j) {
      if (tivra_base::utf8::iequals_ascii(w[j], "core.worktree")) {
        work_trees_set_.push_back(w[j + 1]);
        return;
      }
    }
  }

  // A push as git reads its options, settings and refspecs, written out as
  // the rows read a forced push: "git push --force <remote> <branch> …",
  // each branch it forces named (a destination pattern as each of main and
  // master it covers, every branch for a mirror, "--all" or "--branches"
  // forced, or a push of the branches the remote has too: ":" or
  // "push.default=matching"; the branches HEAD may name for a push naming
  // none, or "HEAD" where they are not known). Nothing when it forces no
  // branch.
  static std::optional<std::string> forced_push_text(const CommandWords& c, const std::string* head) {
    if (c.program() != "git") return std::nullopt;
    const GitHead git = read_git_head(c.words, c.at);
    if (git.command != "push") return std::nullopt;
    const PushWords push = read_push_words(std::span(c.words).subspan(git.subcommand + 1));
    const PushSettings settings = push_settings(c.words, c.at, git);
    const bool forced = push.force || push.lease || push.lease_with_value || push.mirror || settings.mirror;
    std::vector<std::string> targets;
    auto add_target = [&](std::string_view destination) {
      if (destination.starts_with("refs/heads/")) destination.remove_prefix(11);
      else if (destination.starts_with("heads/")) destination.remove_prefix(6);
      if (destination.find('*') != std::string_view::npos) {
        for (std::string_view branch : {"main", "master"}) {
          if (destination_covers_branch(destination, branch)) targets.emplace_back(branch);
        }
        return;
      }
      if (destination == "HEAD" || destination == "@") destination = head ? std::string_view(*head) : "HEAD";
      if (!destination.empty() && !holds_blank_or_quote(destination)) targets.emplace_back(destination);
    };
    if (push.mirror || settings.mirror || (forced && push.all_branches)) {
      targets = {"main", "master"};
    } else {
      const std::vector<std::string>& refspecs = push.refspecs.empty() ? settings.push_refspecs : push.refspecs;
      for (const std::string& word : refspecs) {
        const Refspec refspec = read_refspec(word);
        if ((forced || refspec.force) && !refspec.deletes) add_target(refspec.matching ? "*" : refspec.destination);
      }
      if (refspecs.empty() && forced && !push.all_branches && !push.tags) add_target(settings.matching ? "*" : "HEAD");
    }
    if (targets.empty()) return std::nullopt;
    std::string text = "git push --force ";
    append_quoted(text, push.remote.value_or("origin"));
    for (const std::string& target : targets) (text += ' ') += target;
    return text;
  }

  // What the settings a push is given for itself (git's "-c" and
  // "--config-env", GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n set for it) say
  // of what it sends: a remote's "mirror" set (to anything but false, or to
  // a value only running tells), its "push" refspecs, and "push.default"
  // set to "matching" (or to a value only running tells), which pushes
  // every branch the remote has too where no refspec is given.
  struct PushSettings {
    bool mirror = false;
    bool matching = false;
    std::vector<std::string> push_refspecs;
  };
  static PushSettings push_settings(const std::vector<std::string>& w, std::size_t at, const GitHead& git) {
    PushSettings out;
    auto setting = [&](std::string_view key, std::optional<std::string_view> value) {
      const std::string lower = tivra_base::utf8::ascii_lower(key);
      if (lower == "push.default") {
        out.matching = out.matching || !value || tivra_base::utf8::ascii_lower(*value) == "matching";
        return;
      }
      if (!lower.starts_with("remote.")) return;
      if (lower.ends_with(".mirror")) {
        const std::string v = value ? tivra_base::utf8::ascii_lower(*value) : std::string("true");
        if (v != "false" && v != "no" && v != "off" && v != "0") out.mirror = true;
      } else if (lower.ends_with(".push") && value) {
        out.push_refspecs.emplace_back(*value);
      }
    };
    auto given = [&](std::string_view kv, bool from_environment) {
      const auto eq = kv.find('=');
      if (eq == std::string_view::npos) setting(kv, std::nullopt);
      else setting(kv.substr(0, eq), from_environment ? std::nullopt : std::optional(kv.substr(eq + 1)));
    };
    for (std::string_view kv : git.values(GitHeadEffect::SetsConfig)) given(kv, false);
    for (std::string_view kv : git.values(GitHeadEffect::SetsConfigFromEnv)) given(kv, true);
    // GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n set for the command, and
    // GIT_CONFIG_PARAMETERS ("'key'='value'" pairs, as git quotes them).
    std::vector<std::pair<std::string_view, std::string_view>> keys, values;
    for (std::size_t k = 0; k < at && k < w.size(); ++k) {
      const std::string_view word = w[k];
      const auto eq = word.find('=');
      if (eq == std::string_view::npos) continue;
      if (word.starts_with("GIT_CONFIG_PARAMETERS=")) {
        for (const SimpleCommand& pairs : read_shell_line(word.substr(eq + 1)).commands) {
          for (const ShellWord& pair : pairs.words) given(pair.text, false);
        }
        continue;
      }
      if (word.starts_with("GIT_CONFIG_KEY_")) keys.emplace_back(word.substr(15, eq - 15), word.substr(eq + 1));
      else if (word.starts_with("GIT_CONFIG_VALUE_")) values.emplace_back(word.substr(17, eq - 17), word.substr(eq + 1));
    }
    std::sort(values.begin(), values.end());
    for (const auto& [n, key] : keys) {
      const auto it = std::lower_bound(values.begin(), values.end(), std::pair(n, std::string_view()));
      setting(key, it != values.end() && it->first == n ? std::optional(it->second) : std::nullopt);
    }
    return out;
  }

  // A push names the branches it writes as git reads its refspecs: "src:dst"
  // writes dst, a leading "+" forces it, "refs/heads/main" is main, so
  // "git push -f origin HEAD:main" and "git push origin +main" are forced
  // pushes of main. A push naming none sends the branch HEAD names (where
  // that is known).
  static void name_push_destinations(CommandWords& c, const std::string* head) {
    if (c.program() != "git") return;
    const GitHead git = read_git_head(c.words, c.at);
    if (git.command != "push") return;
    const std::size_t from = git.subcommand + 1;
    const std::vector<std::size_t> operands = read_push_words(std::span(c.words).subspan(from)).operands;
    if (operands.size() <= 1) {
      if (head) c.words.emplace_back("HEAD");
      return;
    }
    // Where the push's words begin, moved on by each "--force" put in.
    std::size_t shift = from;
    for (auto k = operands.begin() + 1; k != operands.end(); ++k) {
      const Refspec refspec = read_refspec(c.words[*k + shift]);
      std::string_view destination = refspec.destination;
      if (destination.empty()) continue;
      if (destination.starts_with("refs/heads/")) destination.remove_prefix(std::string_view("refs/heads/").size());
      c.words[*k + shift] = std::string(destination);
      if (refspec.force) {
        c.words.insert(c.words.begin() + static_cast<std::ptrdiff_t>(*k + shift), "--force");
        ++shift;
      }
    }
  }

  // A push of "HEAD" pushes the branch HEAD names.
  static void name_head(CommandWords& c, const std::string& branch) {
    if (c.program() != "git") return;
    for (std::string& word : c.words) {
      if (word == "HEAD" || word == "@") word = branch;
    }
  }

  // The command with the values the line set before it put in, for each
  // combination of them, one at a time.
  void add_value_readings(const SimpleCommand& cmd, const CommandWords& as_read, const std::vector<std::string_view>& names,
                          const std::vector<std::string>& heads, const FolderState& folders) {
    if (names.empty()) return;
    std::size_t combinations = 1;
    for (std::string_view name : names) {
      combinations *= values_.find(name)->second.size();
      if (combinations > kMaxValueCombinations) {
        out_.unread = true;
        return;
      }
    }
    for (std::size_t n = 0; n < combinations; ++n) {
      std::map<std::string_view, const std::string*, std::less<>> chosen;
      std::size_t rest = n;
      for (std::string_view name : names) {
        const auto& options = values_.find(name)->second;
        chosen[name] = &options[rest % options.size()];
        rest /= options.size();
      }
      auto put_in = [&](const ShellWord& word) {
        std::string out;
        std::size_t copied = 0;
        for (auto p = next_named_parameter(word.text); p; p = next_named_parameter(word.text, p->end)) {
          const auto it = chosen.find(p->name);
          if (!p->plain || it == chosen.end()) continue;
          out.append(word.text, copied, p->begin - copied);
          out += *it->second;
          copied = p->end;
        }
        out.append(word.text, copied);
        return out;
      };
      CommandWords reading;
      for (const ShellWord& word : cmd.words) {
        std::string value = word.expands ? put_in(word) : word.text;
        // An unquoted value splits into words at blanks.
        if (word.splits && !word.quoted_part && value != word.text) {
          std::size_t from = value.find_first_not_of(" \t\n");
          while (from != std::string::npos) {
            const std::size_t to = value.find_first_of(" \t\n", from);
            reading.words.push_back(value.substr(from, to - from));
            from = value.find_first_not_of(" \t\n", to);
          }
        } else {
          reading.words.push_back(std::move(value));
        }
      }
      for (const ShellWord& word : cmd.redirects) reading.redirects.push_back(word.expands ? put_in(word) : word.text);
      reading.written = as_read.written;
      reading.find_programs();
      if (!add_forms(std::move(reading), heads, folders, true)) return;
    }
  }

  // The relative paths of the command, after the program, as the folder the
  // line moved to names them.
  static void place_folder(CommandWords& c, const std::string& folder) {
    auto place = [&](std::string& word) {
      if (word.empty() || word.starts_with("/") || word.starts_with("~") || word.starts_with("$") ||
          word.starts_with("-") || word.find('=') != std::string::npos)
        return;
      word = call_paths::lexically_normal(folder + "/" + word);
    };
    for (std::size_t k = c.at + 1; k < c.words.size(); ++k) place(c.words[k]);
    for (std::size_t k = 0; k < c.redirects.size(); ++k) {
      if (c.written[k]) place(c.redirects[k]);
    }
  }

  void follow_cd(const CommandWords& c, FolderState& state) const {
    const std::string_view program = c.program();
    if (program != "cd" && program != "pushd") return;
    const auto& w = c.words;
    const std::size_t at = c.at;
    std::optional<std::string> target;
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      if (w[k] == "--") {
        if (k + 1 < w.size()) target = w[k + 1];
        break;
      }
      if (w[k].size() > 1 && w[k].front() == '-') continue;
      target = w[k];
      break;
    }
    std::string next = target ? *target : std::string("~");
    if (const auto it = values_.find(std::string_view(next).substr(next.starts_with("$") ? 1 : 0));
        next.starts_with("$") && it != values_.end() && it->second.size() == 1)
      next = it->second.front();
    if (next == "-" || next.find_first_of("$`*?[") != std::string::npos) {
      state.folder.reset();
    } else if (next.starts_with("/") || next.starts_with("~")) {
      state.folder = call_paths::lexically_normal(next);
      state.relative_moves = 0;
    } else if (state.folder) {
      state.folder = call_paths::lexically_normal(*state.folder + "/" + next);
      ++state.relative_moves;
    }
    if (state.folder && (state.folder->size() > kMaxFolderLength || state.relative_moves > kMaxRelativeMoves))
      state.folder.reset();
  }

  // An assignment of an array's elements, written out ("A=(-f x)",
  // "A+=(y)"): noted, and true. An element only running tells, or one
  // holding a blank, leaves the array unknown.
  bool note_array(const std::string& name, std::string_view t, std::size_t end) {
    const bool append = t.compare(end, 2, "+=") == 0;
    const std::size_t open = end + (append ? 2 : 1);
    if (name.empty() || open >= t.size() || t[open] != '(' || !t.ends_with(')')) return false;
    ++told_values_;
    const std::string_view list = t.substr(open + 1, t.size() - open - 2);
    if (list.find_first_of("$`'\"\\") != std::string_view::npos) {
      arrays_.erase(name);
      return true;
    }
    std::vector<std::string> elements;
    if (append) {
      const auto before = arrays_.find(name);
      if (before == arrays_.end()) {
        arrays_.erase(name);
        return true;
      }
      elements = before->second;
    }
    for (std::size_t from = list.find_first_not_of(" \t\n"); from != std::string_view::npos;) {
      const std::size_t to = list.find_first_of(" \t\n", from);
      elements.emplace_back(list.substr(from, to - from));
      from = to == std::string_view::npos ? to : list.find_first_not_of(" \t\n", to);
    }
    arrays_[name] = std::move(elements);
    values_.erase(name);
    return true;
  }

  // The values a command gives variables for the commands after it: a
  // command of assignments alone, declare, export, local, readonly and
  // typeset given them, and a for or select loop's variable, each word of
  // its list in turn. A value only running tells leaves the name's value
  // unknown.
  void note_values(const SimpleCommand& cmd) {
    note_assigned_defaults(cmd);
    // Past the reserved words that lead a command ("do for d in …").
    std::size_t lead = 0;
    while (lead < cmd.words.size() && leads_a_command(cmd.words[lead].text)) ++lead;
    const std::span<const ShellWord> w = std::span(cmd.words).subspan(lead);
    if (w.empty()) return;
    auto set = [&](const ShellWord& word) {
      const std::string& t = word.text;
      std::size_t end = 0;
      while (end < t.size() && classifier::words::is_variable_name_char(t[end], end == 0)) ++end;
      const std::string name = t.substr(0, end);
      // An array's elements ("A=(-f x)"), written out.
      if (note_array(name, t, end)) return;
      if (word.unknown || t.compare(end, 2, "+=") == 0 || t.find('$', end) != std::string::npos) {
        values_.erase(name);
        return;
      }
      values_[name] = {t.substr(end + 1)};
    };
    if (std::all_of(w.begin(), w.end(), [](const ShellWord& x) { return is_assignment(x.text); })) {
      for (const auto& word : w) set(word);
      return;
    }
    const std::string_view program = w.front().text;
    if (program == "declare" || program == "typeset" || program == "local" || program == "readonly" ||
        program == "export") {
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (is_assignment(w[k].text)) set(w[k]);
      }
      return;
    }
    // "set -- a b" and "set a b" give the positional parameters; "shift"
    // drops the first.
    if (program == "set" && w.size() > 1 && (w[1].text == "--" || !(w[1].text.starts_with("-") || w[1].text.starts_with("+")))) {
      const std::size_t from = w[1].text == "--" ? 2 : 1;
      ++told_values_;
      if (std::any_of(w.begin() + static_cast<std::ptrdiff_t>(from), w.end(), [](const ShellWord& x) { return x.unknown || x.expands; })) {
        positional_.reset();
        return;
      }
      positional_.emplace();
      for (std::size_t k = from; k < w.size(); ++k) positional_->push_back(w[k].text);
      return;
    }
    if (program == "shift" && positional_) {
      ++told_values_;
      if (w.size() == 1 && !positional_->empty()) positional_->erase(positional_->begin());
      else positional_.reset();
      return;
    }
    if ((program == "for" || program == "select") && w.size() > 1) {
      const std::string& name = w[1].text;
      const bool listed = w.size() > 2 && w[2].text == "in" &&
                          std::none_of(w.begin() + 3, w.end(), [](const ShellWord& x) { return x.unknown || x.expands; });
      if (!listed) {
        values_.erase(name);
        return;
      }
      std::vector<std::string> each;
      for (std::size_t k = 3; k < w.size(); ++k) each.push_back(w[k].text);
      if (each.empty()) values_.erase(name);
      else values_[name] = std::move(each);
      return;
    }
    // What read, mapfile and the like set is known only when they run.
    for (const ShellWord& word : w) {
      if (const auto it = values_.find(word.text); it != values_.end()) values_.erase(it);
    }
  }

  static constexpr std::size_t kMaxWorkTreesSet = 16;

  HeadBranchOf head_branch_of_;
  // HOME as the rows compare a folder with it (`names_the_home`).
  std::string home_;
  // The folders the command being read may run in, while it is.
  const std::vector<std::string>* command_folders_ = nullptr;
  // The work trees the line set with "git config core.worktree".
  std::vector<std::string> work_trees_set_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  // The positional parameters a "set --" gave, and the arrays the line
  // gave written elements; how many times either changed.
  std::optional<std::vector<std::string>> positional_;
  std::map<std::string, std::vector<std::string>, std::less<>> arrays_;
  std::size_t told_values_ = 0;
  std::unordered_set<std::string> line_names_;
  FolderState here_;
  // The states commands were read in, and the texts kept.
  std::unordered_set<std::string> read_states_;
  std::unordered_set<std::string_view> seen_;
  std::deque<SimpleCommand> made_;
  // The bytes the forms beyond those written may hold: the forms with the
  // line's values and folders, and those with the words bash makes; the
  // texts being added count against one of them.
  struct Budget {
    std::size_t limit = 0;
    std::size_t spent = 0;
    void grant(std::size_t bytes) { limit += bytes; }
  };
  Budget written_forms_;
  Budget made_forms_;
  Budget* counting_ = &written_forms_;
  CatastropheTexts out_;
};

}  // namespace

CatastropheTextsByPart::CatastropheTextsByPart(const HeadBranchOf& head_branch_of) {
  const auto reader = std::make_shared<CatastropheReader>(head_branch_of);
  read_ = [reader](const CommandLine& part) { reader->read(part); };
  texts_ = [reader]() -> const CatastropheTexts& { return reader->texts(); };
}

}  // namespace tivra_classifier::patterns
