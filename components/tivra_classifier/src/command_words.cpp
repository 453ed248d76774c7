#include "command_words.hpp"

#include "command_reads.hpp"
#include "find_command.hpp"
#include "gnu_long_options.hpp"
#include "handed_commands.hpp"
#include "shell_escapes.hpp"
#include "glob_words.hpp"
#include "piped_scripts.hpp"
#include "secret_words.hpp"
#include "test_operands.hpp"

#include <array>
#include <span>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/work_budget.hpp"
#include "work_steps.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

// Beyond this many folders a line's "cd" commands are not followed further:
// the folder counts as unknown, which the callers read the cautious way.
constexpr std::size_t kMaxFolders = 16;
// A folder a chain of "cd" commands joined by "&&" leads to is followed as
// the only one the commands after it run in while it is no longer than
// this: past it they may run in any folder the line has led to.
constexpr std::size_t kMaxFolderPath = 1024;

void add_folder(std::vector<std::string>& folders, std::string folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
}

// The folder operand of a cd or pushd command: nothing for "cd" alone (the
// home folder), the first word after the options otherwise.
std::optional<std::string_view> cd_operand(const std::vector<std::string>& w, std::size_t at) {
  for (std::size_t k = at + 1; k < w.size(); ++k) {
    if (w[k] == "--") return k + 1 < w.size() ? std::optional<std::string_view>(w[k + 1]) : std::nullopt;
    if (w[k].size() > 1 && w[k].front() == '-') continue;
    return w[k];
  }
  return std::nullopt;
}

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// The name a word starts with ("X" of "X=1", "X+=1", "X++"); empty when none.
std::string_view leading_name(std::string_view word) {
  std::size_t end = 0;
  while (end < word.size() && is_variable_name_char(word[end], end == 0)) ++end;
  return word.substr(0, end);
}

// Whether a word the shell expands names one of the shell's own variables
// ("$OLDPWD", "${RANDOM}"), one of `unknown_names`, or a variable this
// process does not have that the line did not set to a written value
// before (`set_names`): the agent's shell may hold it from its start-up
// files, so its value is not known, never empty.
bool names_an_unknown_value(std::string_view word, const NameSet& unknown_names, const NameSet& set_names) {
  for (auto p = next_named_parameter(word); p; p = next_named_parameter(word, p->end)) {
    if (set_by_the_shell(p->name) || unknown_names.contains(p->name)) return true;
    // "$PWD" is the command's own folder, placed by the rules.
    if (p->name == "PWD" || set_names.contains(p->name)) continue;
    if (!tivra_base::env_is_set(std::string(p->name).c_str())) return true;
  }
  return false;
}

// The variables a command sets to a value written on the line: a command
// of assignments alone, declare, typeset, local, readonly or export given
// one, and a for or select loop's variable over written words. Added to
// `names` (a value only running the line gives is noted elsewhere).
void note_names_set_to_written_values(const SimpleCommand& c, NameSet& names, NameSet& splitting,
                                      NameSet* not_numbers = nullptr) {
  const auto& w = c.words;
  if (w.empty()) return;
  auto no_number = [&](std::string_view name) {
    if (not_numbers != nullptr && !name.empty()) not_numbers->emplace(name);
  };
  // `values`: what the name is set to, each of which the shell may split
  // where the name stands unquoted.
  auto note_values = [&](const ShellWord& word, std::span<const ShellWord> values) {
    if (word.unknown) return;
    const std::string_view name = leading_name(word.text);
    if (name.empty()) return;
    names.emplace(name);
    if (std::any_of(values.begin(), values.end(), [](const ShellWord& v) { return !value_stays_one_word(expand_variables(v.text)); }))
      splitting.emplace(name);
    if (std::any_of(values.begin(), values.end(), [](const ShellWord& v) { return v.expands || !is_arithmetic_literal(v.text); }))
      no_number(name);
  };
  auto note = [&](const ShellWord& word) {
    // "NAME+=…" appends to what the variable held before: not a value
    // written on the line.
    if (word.text.substr(leading_name(word.text).size()).starts_with("+=")) {
      no_number(leading_name(word.text));
      return;
    }
    // The value after "=": a word of its own, with the value's text.
    const ShellWord value{word.text.substr(std::min(word.text.find('=') + 1, word.text.size()))};
    note_values(word, std::span(&value, 1));
  };
  if (std::all_of(w.begin(), w.end(), [](const ShellWord& x) { return is_assignment(x.text); })) {
    for (const auto& word : w) note(word);
    return;
  }
  const std::string_view program = w.front().text;
  if (program == "declare" || program == "typeset" || program == "local" || program == "readonly" ||
      program == "export") {
    for (std::size_t k = 1; k < w.size(); ++k) {
      if (is_assignment(w[k].text)) note(w[k]);
    }
    return;
  }
  // "for NAME in WORDS": the variable takes each word in turn; without
  // "in" it takes the positional parameters, which only running tells.
  if ((program == "for" || program == "select") && w.size() > 2 && w[2].text == "in" &&
      std::none_of(w.begin() + 3, w.end(), [](const ShellWord& x) { return x.unknown; })) {
    note_values(w[1], std::span(w).subspan(3));
  } else if ((program == "for" || program == "select") && w.size() > 1) {
    no_number(leading_name(w[1].text));
  }
}

bool word_leads_with(std::string_view word, std::string_view head) {
  return word.starts_with(head) && (word.size() == head.size() || word[head.size()] == '/');
}

// The variables a command sets to a value only running it gives: an
// assignment of such a value (alone or through declare, typeset, local,
// readonly, export), and what read, mapfile, readarray, printf -v,
// getopts and let set. Added to `names`.
void note_names_set_when_run(const SimpleCommand& c, NameSet& names) {
  const auto& w = c.words;
  std::size_t at = 0;
  while (at < w.size() && is_assignment(w[at].text)) ++at;
  auto note = [&](std::string_view word) {
    if (const std::string_view name = leading_name(word); !name.empty()) names.emplace(name);
  };
  if (at == w.size()) {
    for (const auto& word : w) {
      if (word.unknown) note(word.text);
    }
    return;
  }
  while (at < w.size() && (w[at].text == "command" || w[at].text == "builtin")) ++at;
  if (at >= w.size()) return;
  const std::string_view program = w[at].text;
  auto operands = [&](std::string_view value_letters, std::string_view name_letters) {
    std::vector<std::string_view> out;
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      const std::string_view o = w[k].text;
      if (o.size() < 2 || o.front() != '-') {
        out.push_back(o);
        continue;
      }
      for (std::size_t l = 1; l < o.size(); ++l) {
        const bool names_one = name_letters.find(o[l]) != std::string_view::npos;
        if (!names_one && value_letters.find(o[l]) == std::string_view::npos) continue;
        std::string_view value = o.substr(l + 1);
        if (value.empty() && k + 1 < w.size()) value = w[++k].text;
        if (names_one) out.push_back(value);
        break;
      }
    }
    return out;
  };
  std::vector<std::string_view> set;
  if (program == "read") {
    set = operands("dinNptu", "a");
    if (set.empty()) set.push_back("REPLY");
  } else if (program == "mapfile" || program == "readarray") {
    set = operands("dnOsuCc", "");
    if (set.empty()) set.push_back("MAPFILE");
  } else if (program == "let") {
    set = operands("", "");
  } else if (program == "getopts") {
    const auto ops = operands("", "");
    if (ops.size() > 1) set.push_back(ops[1]);
  } else if (program == "printf") {
    // Only the -v value is a name; the format and its arguments are not.
    for (std::size_t k = at + 1; k < w.size() && w[k].text.starts_with("-v"); ++k) {
      if (w[k].text.size() > 2) set.push_back(std::string_view(w[k].text).substr(2));
      else if (k + 1 < w.size()) set.push_back(w[++k].text);
    }
  } else if (program == "declare" || program == "typeset" || program == "local" || program == "readonly" ||
             program == "export") {
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      if (w[k].unknown && is_assignment(w[k].text)) set.push_back(w[k].text);
    }
  }
  for (std::string_view operand : set) note(operand);
}

// A command that sets IFS, or may: an assignment to it, or a word naming it
// ("read IFS", "unset IFS", "export IFS", "printf -v IFS" …).
bool sets_ifs(const SimpleCommand& c) {
  return std::any_of(c.words.begin(), c.words.end(), [](const ShellWord& w) {
    return w.text == "IFS" || w.text.starts_with("IFS=") || w.text.starts_with("IFS+=");
  });
}

// A shell's script inside a command ("bash -c '…'", "eval …") is read as
// commands too, no deeper than this.
constexpr int kMaxScriptDepth = 4;

// The commands past a line's bound are handed on this many at a time.
constexpr std::size_t kRestPart = 256;

// Where the program that may read the command's input as commands stands:
// the program, or a runner that names no command of its own ("sudo -s",
// "su"); words.size() when none.
std::size_t input_reader(const Command& cmd) {
  if (cmd.program_at < cmd.words.size()) return cmd.program_at;
  return cmd.programs.empty() ? cmd.words.size() : cmd.programs.back();
}

// The command's programs, its long options written in full as its
// programs read them (`write_long_options_in_full`): every rule reads one
// spelling of each option ("rm --rec --fo" is "rm --recursive --force").
void set_programs(Command& cmd) {
  cmd.programs = program_chain(cmd.words);
  if (write_long_options_in_full(cmd.words, cmd.programs)) {
    cmd.as_written = false;
    cmd.programs = program_chain(cmd.words);
  }
  cmd.program_at = program_index(cmd.words, cmd.programs);
}

// The commands of a line and of the scripts it hands to shells, with the
// folders each may run in.
class CommandCollector {
 public:
  explicit CommandCollector(std::string_view call_folder) {
    if (const std::string start = call_paths::absolute_normal(call_folder, ""); start.starts_with("/")) {
      folders_.push_back(start);
      shared_folders_ = FolderList(folders_);
    }
  }

  void read(std::string_view text, int depth) { read(shared_shell_line(text), text, depth); }

  // `first` is the text read as the shell runs it.
  void read(std::shared_ptr<const ShellLine> first, std::string_view text, int depth) {
    // Kept for as long as the commands: each holds its words as written.
    std::vector<std::shared_ptr<const ShellLine>> readings;
    readings.push_back(std::move(first));
    // What a comment or a here-document holds is read as commands too: the
    // shell or the program fed may run it, and a rule that errs there errs
    // towards the owner.
    if (readings.front()->comment || readings.front()->here_document) {
      readings.push_back(shared_shell_line(text, ShellReading::Cautious));
    }
    // Each reading starts from what the line had set before it.
    const NameSet set_before = set_names_;
    const Context outer = context_;
    for (const auto& line : readings) {
      const ShellLine& reading = *line;
      if (line != readings.front()) {
        set_names_ = set_before;
        context_.cautious = true;
      }
      out_.redirect = out_.redirect || reading.redirect;
      out_.substitution = out_.substitution || reading.substitution;
      out_.unread = out_.unread || reading.unread;
      // A variable the line sets to what only running it tells is unknown
      // wherever the line uses it (a use before the setting may follow it
      // in a loop or a later call of a function).
      for (const auto& command : reading.commands) note_what_it_sets(command);
      // Room for them all at once: a line of many commands is not moved
      // to a larger list again and again as it is read.
      if (const std::size_t needed = out_.commands.size() + reading.commands.size(); needed > out_.commands.capacity())
        out_.commands.reserve(std::max(needed, 2 * out_.commands.capacity()));
      // What the line's printing commands so far write, for a shell that
      // reads its script from a pipe.
      PipedScripts printed;
      // Which command of the line as it runs is being collected, for a
      // reading that goes on past the bound from there.
      if (depth == 0 && line == readings.front()) {
        add_all(line, 0, depth, printed, [&](std::size_t k) {
          top_at_ = k;
          return Step{};
        });
        top_at_.reset();
      } else {
        add_all(line, 0, depth, printed);
      }
      // A script (or the input a shell reads) holding more than its reading
      // takes goes on past its bound: read on, a part at a time, where the
      // line is read past its bound; otherwise the line is read on from
      // the command that hands it on.
      if (depth > 0 && line == readings.front() && reading.rest) {
        if (rest_each_ != nullptr) read_script_rest(line, text, depth, printed);
        else past_the_bound();
      }
    }
    context_ = outer;
  }

  // The commands of `line` from `from` on, collected as they come and
  // handed to `each` a few at a time (see `commands_past_the_bound`).
  // False once `each` said to stop.
  // A command read before in the same state of the reading, where it reads
  // no pipe and writes none, sets no variable and moves to no folder (what
  // the catastrophe rows follow), reads the same and is passed over: a
  // line padded with one command again and again is read once. Any other
  // command, and a git command that may switch branches, read anew, begins
  // a new state: a repeated command after it may read another value or
  // folder, and a push of HEAD another branch.
  bool read_rest(const std::shared_ptr<const ShellLine>& line, std::size_t from,
                 const std::function<bool(const CommandLine&)>& each) {
    PipedScripts printed;
    rest_each_ = &each;
    bool& go_on = rest_go_on_;
    // The commands read in the state `read_in`, and where each left a
    // command after it with "&&".
    std::unordered_map<std::string, Place> read_before;
    ReadingState read_in = state();
    std::string key;
    const auto& commands = line->commands;
    // The programs that set variables or move the shell.
    static const NameList sets_or_moves{"declare", "typeset", "local",  "readonly", "export",  "for",  "select",
                                        "read",    "mapfile", "readarray", "let",   "getopts", "printf", "unset",
                                        "cd",      "pushd",   "popd"};
    // git's commands that may move HEAD to another branch, wherever they
    // stand among its words.
    static const NameList switches_branch{"checkout", "switch", "branch", "symbolic-ref", "rebase"};
    // An alias or a program of git's may switch too: any word after git
    // that names none of git's own commands ("git co main").
    auto may_switch_branch = [](const SimpleCommand& c) {
      const auto git = std::find_if(c.words.begin(), c.words.end(),
                                    [](const ShellWord& w) { return program_name(command_word(w.text)) == "git"; });
      if (git == c.words.end()) return false;
      if (std::any_of(git + 1, c.words.end(), [](const ShellWord& w) { return switches_branch.contains(w.text); }))
        return true;
      std::vector<std::string> words;
      for (auto w = git; w != c.words.end(); ++w) words.push_back(w->text);
      return reads::runs_git_alias(words, 0);
    };
    auto repeats = [&](std::size_t k) {
      const SimpleCommand& c = commands[k];
      if (c.piped || c.after_success_of || (k + 1 < commands.size() && commands[k + 1].piped)) return false;
      return std::none_of(c.words.begin(), c.words.end(), [](const ShellWord& w) {
        return is_assignment(w.text) || sets_or_moves.contains(program_name(command_word(w.text)));
      });
    };
    add_all(
        line, from, 0, printed,
        [&](std::size_t k) -> Step {
          hand_on_rest_part();
          if (!go_on) return {true};
          if (const ReadingState now = state(); now != read_in) {
            read_before.clear();
            read_in = now;
          }
          key.clear();
          if (repeats(k)) {
            key_of(commands[k], key);
            if (const auto it = read_before.find(key); it != read_before.end()) return {false, &it->second};
          }
          // A command that may set a variable, move the shell or switch
          // branches, read anew, begins a new state: a repeated command
          // after it may read another value or folder ("d=~; rm -rf $d").
          if (!repeats(k) || may_switch_branch(commands[k])) read_before.clear();
          note_what_it_sets(commands[k]);
          return {};
        },
        [&](std::size_t, const Place& place) {
          if (!key.empty() && state() == read_in) read_before.emplace(key, place);
        });
    return go_on && ((out_.commands.empty() && out_.elsewhere.empty()) || each(take()));
  }

  CommandLine take() {
    run_bodies_called_apart();
    ++taken_;
    return std::exchange(out_, CommandLine{});
  }

  // Past the line's bound, the commands collected so far are handed on
  // once they make a part, wherever the reading is (inside a script
  // handed on too).
  void hand_on_rest_part() {
    if (rest_each_ == nullptr || !rest_go_on_) return;
    if (out_.commands.size() + out_.elsewhere.size() >= kRestPart) rest_go_on_ = (*rest_each_)(take());
  }

  // The rest of a script whose reading stopped at its bound, read a part
  // at a time as the line's rest is, each part's commands collected where
  // the script's are.
  void read_script_rest(std::shared_ptr<const ShellLine> part, std::string_view text, int depth, PipedScripts& printed) {
    while (rest_go_on_ && part->rest && part->rest->at > 0 && !tivra_base::work_budget_spent()) {
      text.remove_prefix(std::min(part->rest->at, text.size()));
      part = std::make_shared<const ShellLine>(read_shell_line_rest(text, *part->rest));
      add_all(part, 0, depth, printed);
    }
  }

  // The reading goes on past the bound of `read`: its later commands may
  // run in every folder a command read so far may run in ("cd ../app; …"
  // moved the shell before the bound).
  void go_on_after(const CommandLine& read) {
    const FolderList* last = nullptr;
    const bool was_unknown = unknown_;
    const std::size_t before = folders_.size();
    for (const Command& cmd : read.commands) {
      unknown_ = unknown_ || cmd.folder_unknown;
      if (last && *last == cmd.folders) continue;
      last = &cmd.folders;
      for (const std::string& f : cmd.folders) add_folder(folders_, f);
      if (folders_.size() > kMaxFolders) {
        folders_.resize(kMaxFolders);
        unknown_ = true;
        break;
      }
    }
    if (folders_.size() != before) shared_folders_ = FolderList(folders_);
    if (folders_.size() != before || unknown_ != was_unknown) globs_.folders_changed();
  }

 private:
  // The folders a command may run in.
  struct Place {
    FolderList folders;
    bool unknown = false;
  };

  // How the reading of a list goes on at a command: on, stopping, or
  // passing it over as read before, where it left `same_as`.
  struct Step {
    bool stop = false;
    const Place* same_as = nullptr;
  };

  // What the commands read so far have told the reading: the names they
  // set, the folders they moved to, how the shell splits and matches. Each
  // part only grows, so the same state is the same reading.
  using ReadingState = std::array<std::size_t, 6>;
  ReadingState state() const {
    return {set_names_.size(),  line_names_.size(), split_names_.size(), unknown_names_.size(), folders_.size(),
            std::size_t{unknown_} | std::size_t{ifs_changed_} << 1 | std::size_t{tests_unsettled_} << 2 |
                std::size_t{globs_.options_changed()} << 3};
  }

  // Everything of a command as written its reading depends on, each part
  // led by its length.
  static void key_of(const SimpleCommand& c, std::string& key) {
    key.clear();
    auto add = [&](std::string_view text) { ((key += std::to_string(text.size())) += ':') += text; };
    auto add_words = [&](const std::vector<ShellWord>& words) {
      (key += std::to_string(words.size())) += ';';
      for (const ShellWord& w : words) {
        add(w.text);
        key += static_cast<char>('0' + (w.expands ? 1 : 0) + (w.unknown ? 2 : 0) + (w.splits ? 4 : 0) + (w.quoted_part ? 8 : 0));
      }
    };
    add_words(c.words);
    add_words(c.redirects);
    for (std::size_t k : c.written) (key += '>') += std::to_string(k);
    for (const auto& g : c.globs) {
      ((key += g.redirect ? '<' : '*') += std::to_string(g.at)) += ':';
      add(g.pattern);
    }
    for (const std::string& text : c.input) add(text);
    key += c.background ? '&' : ';';
  }

  // What a command of the line sets, for the line's words wherever they
  // stand: the variables it gives values, IFS, and what makes a test more
  // than the shell's own.
  void note_what_it_sets(const SimpleCommand& command) {
    note_names_set_when_run(command, unknown_names_);
    NameSet splitting;
    note_names_set_to_written_values(command, line_names_, splitting, &not_number_names_);
    if (!ifs_changed_) ifs_changed_ = sets_ifs(command);
    if (!tests_unsettled_) tests_unsettled_ = unsettles_tests(command);
  }

  // A parameter's value as the line's words are expanded.
  ParameterValue value_of(std::string_view name) const {
    if (ifs_changed_ || set_by_the_shell(name) || unknown_names_.contains(name) || split_names_.contains(name)) return {};
    // Set by the line to written values, each of which stays one word.
    if (set_names_.contains(name)) return {std::nullopt, true};
    if (name == "PWD") {
      if (unknown_) return {};
      // Without a folder the paths are judged as written, "$PWD" among them.
      if (folders_.empty()) return {std::nullopt, true};
      if (folders_.size() == 1) return {folders_.front(), false};
      const bool one_word = std::all_of(folders_.begin(), folders_.end(), [](const std::string& f) { return value_stays_one_word(f); });
      return {std::nullopt, one_word};
    }
    return {tivra_base::env_get(std::string(name).c_str()), false};
  }

  // Whether a variable holds a number or nothing wherever the line runs:
  // one the shell sets, or the line sets to anything but a number written
  // out, may hold anything when a command reads it (in a loop, after the
  // command before), and the environment's value is arithmetic in turn.
  // One an arithmetic command sets holds a number. `expanded`: its value
  // is read as a word, which needs it known: set by the line before, or by
  // the environment (the agent's shell may hold one its start-up files set).
  bool holds_a_number(std::string_view name, bool expanded) const {
    if (set_by_the_shell(name) || unknown_names_.contains(name) || not_number_names_.contains(name)) return false;
    const auto value = tivra_base::env_get(std::string(name).c_str());
    if (!value) return !expanded || set_names_.contains(name);
    const std::string_view held = tivra_base::utf8::trim(*value);
    return held.empty() || is_arithmetic_literal(held);
  }

  // The words the command gets for the written word at `at` (its
  // parameters split, its globs matched), added to `cmd`. `pattern` is the
  // word's pattern when it is a glob as written.
  void add_word(const ShellWord& word, const std::string* pattern, Command& cmd, std::vector<std::size_t>& dash_names) {
    // "~-" is the folder before, which the agent's shell keeps between
    // calls. ("$PWD" and "~+" are the command's own folder, an absolute
    // path wherever it is: the rules that judge paths place them.)
    bool unknown = word.unknown || (word.expands && names_an_unknown_value(word.text, unknown_names_, set_names_)) ||
                   word_leads_with(word.text, "~-");
    if (!unknown && word.splits) {
      const SplitWords split = split_expansions(word.text, word.quoted_part, [&](std::string_view name) { return value_of(name); });
      if (split.unknown) {
        unknown = true;
      } else if (!split.as_written) {
        cmd.as_written = false;
        for (const auto& field : split.words) add_field(field, cmd, dash_names);
        return;
      }
    }
    // A value that begins with "-" may be read as an option, quoted or not.
    if (!unknown && word.expands && word.text.starts_with("$") && expand_variables(word.text).starts_with("-"))
      dash_names.push_back(cmd.words.size());
    // Another machine matches its globs against its own names.
    if (!unknown && pattern != nullptr && !context_.elsewhere) {
      const auto made = globs_.names(*pattern, folders_, unknown_);
      if (!made->names.empty()) {
        cmd.globs.push_back(word.text);
        place_names(*made, cmd, dash_names);
        return;
      }
      if (made->unknown) unknown = true;
    }
    if (unknown) cmd.unknown.push_back(cmd.words.size());
    else if (word.expands && word.text.find('$') != std::string::npos) note_expansion(word, cmd);
    cmd.words.push_back(word.text);
  }

  // A word kept as written that expands a variable, about to be added:
  // whether `expand_variables` gives its value. Not where the line set one
  // of its variables (the line gives that value, not this process), nor
  // where a "$" of it may have been quoted (a word partly quoted that is
  // more than one variable).
  void note_expansion(const ShellWord& word, Command& cmd) const {
    const std::string_view text = word.text;
    const bool braced = text.starts_with("${") && text.ends_with('}');
    const std::string_view alone = braced ? text.substr(2, text.size() - 3) : text.substr(1);
    const bool one_variable = !alone.empty() && leading_name(alone).size() == alone.size();
    bool line_given = false;
    for (auto p = next_named_parameter(text); p && !line_given; p = next_named_parameter(text, p->end))
      line_given = p->name == "PWD" || set_names_.contains(p->name) || unknown_names_.contains(p->name) ||
                   set_by_the_shell(p->name);
    const bool split_as_set = !word.splits || !ifs_changed_;
    cmd.expansions.push_back({cmd.words.size(), split_as_set && !line_given && (!word.quoted_part || one_variable)});
  }

  // One word a split makes: matched against file names where it holds a
  // glob character, as a value's own glob characters are too.
  void add_field(const SplitWord& field, Command& cmd, std::vector<std::size_t>& dash_names) {
    if (field.value_dash) dash_names.push_back(cmd.words.size());
    if (is_glob_pattern(field.text)) {
      // Names a value's glob characters make are not followed: the value
      // could as well be meant as written.
      if (field.value_glob) {
        if (globs_.may_match(field.text, folders_, unknown_)) cmd.unknown.push_back(cmd.words.size());
      } else {
        const auto made = globs_.names(field.text, folders_, unknown_);
        if (!made->names.empty()) {
          cmd.globs.push_back(field.text);
          place_names(*made, cmd, dash_names);
          return;
        }
        if (made->unknown) cmd.unknown.push_back(cmd.words.size());
      }
    }
    cmd.words.push_back(field.text);
  }

  // The names added one by one: the list grows by doubling, so a command of
  // many globs moves its words a few times in all, not once per glob.
  static void place_names(const GlobExpansion& made, Command& cmd, std::vector<std::size_t>& dash_names) {
    cmd.as_written = false;
    for (const std::string& name : made.names) {
      if (name.starts_with("-")) dash_names.push_back(cmd.words.size());
      cmd.words.push_back(name);
    }
  }

  // The files a redirect's word names: the shell opens the one name it
  // makes (more than one is an error, and so is none); each is judged.
  void add_redirect(const ShellWord& word, const std::string* pattern, Command& cmd) {
    if (word.splits && !word.unknown) {
      const SplitWords split = split_expansions(word.text, word.quoted_part, [&](std::string_view name) { return value_of(name); });
      if (!split.unknown && !split.as_written) {
        cmd.as_written = false;
        for (const auto& field : split.words) {
          const auto made = is_glob_pattern(field.text) && !field.value_glob ? globs_.names(field.text, folders_, unknown_)
                                                                              : nullptr;
          if (made == nullptr || made->names.empty()) cmd.redirects.push_back(field.text);
          else cmd.redirects.insert(cmd.redirects.end(), made->names.begin(), made->names.end());
        }
        return;
      }
    }
    if (pattern == nullptr) {
      cmd.redirects.push_back(word.text);
      return;
    }
    const auto made = globs_.names(*pattern, folders_, unknown_);
    if (made->names.empty()) {
      cmd.redirects.push_back(word.text);
    } else {
      cmd.as_written = false;
      cmd.redirects.insert(cmd.redirects.end(), made->names.begin(), made->names.end());
    }
  }

  // `after`: where the command runs when it runs only after one that
  // succeeded (`SimpleCommand::after_success_of`). Gives where a command
  // that runs only after this one succeeded runs.
  Place add(const std::shared_ptr<const ShellLine>& line, const SimpleCommand& from, int depth, PipedScripts& printed,
            const Place* after) {
    Command cmd{{}, {}, {}, after ? after->folders : shared_folders_, after ? after->unknown : unknown_};
    cmd.written = std::shared_ptr<const SimpleCommand>(line, &from);
    cmd.detached = from.background;
    cmd.words.reserve(from.words.size());
    // What the command sets counts from the next command on: its own words
    // are expanded before it runs.
    NameSet set_here;
    NameSet splitting_here;
    note_names_set_to_written_values(from, set_here, splitting_here);
    // The words that begin with "-" where the written word did not (a
    // glob's names, a value): the program may read them as options.
    std::vector<std::size_t> dash_names;
    // The pattern of the word (or redirect word) at `at`, when it is a
    // glob: the globs of each kind come in the order of their words.
    auto word_glob = from.globs.begin(), redirect_glob = from.globs.begin();
    auto pattern_at = [&](bool redirect, std::size_t at) -> const std::string* {
      auto& it = redirect ? redirect_glob : word_glob;
      while (it != from.globs.end() && (it->redirect != redirect || it->at < at)) ++it;
      return it != from.globs.end() && it->at == at ? &it->pattern : nullptr;
    };
    cmd.secret = carries_a_secret(
        from, [&](std::string_view name) { return set_names_.contains(name); }, tests_unsettled_);
    const auto holds_number = [&](std::string_view name, bool expanded) { return holds_a_number(name, expanded); };
    cmd.inert = (!tests_unsettled_ && (is_inert_test(from) || only_works_on_numbers(from, holds_number))) ||
                sets_own_variables_to_numbers(from);
    cmd.test_evaluates = test_evaluates_more_than_numbers(from, holds_number);
    for (std::size_t at = 0; at < from.words.size(); ++at) add_word(from.words[at], pattern_at(false, at), cmd, dash_names);
    for (std::size_t at = 0; at < from.redirects.size(); ++at) {
      const std::size_t before = cmd.redirects.size();
      add_redirect(from.redirects[at], pattern_at(true, at), cmd);
      if (std::find(from.written.begin(), from.written.end(), at) == from.written.end()) continue;
      for (std::size_t k = before; k < cmd.redirects.size(); ++k) cmd.writes.push_back(k);
    }
    set_programs(cmd);
    if (!dash_names.empty()) {
      const std::size_t at = program_index(cmd);
      const auto dashes = std::find(cmd.words.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, cmd.words.size())),
                                    cmd.words.end(), "--");
      const auto first_dashes = static_cast<std::size_t>(dashes - cmd.words.begin());
      for (std::size_t k : dash_names) {
        if (!LineGlobs::dash_name_is_operand(cmd.words, at, k, first_dashes)) cmd.unknown.push_back(k);
      }
      std::sort(cmd.unknown.begin(), cmd.unknown.end());
      cmd.unknown.erase(std::unique(cmd.unknown.begin(), cmd.unknown.end()), cmd.unknown.end());
    }
    set_names_.merge(set_here);
    split_names_.merge(splitting_here);
    globs_.after_command(cmd.words);
    // A shell reading its input from a pipe runs what the line printed
    // into it, as it runs a here-document.
    // Only a program that runs its input gets it as commands.
    std::vector<std::string> input;
    if (const std::size_t at = input_reader(cmd); at < cmd.words.size()) {
      const auto run = std::span<const std::string>(cmd.words).subspan(at);
      // A shell or an interpreter given a file a process substitution
      // makes ("bash <(echo …)", "python3 < <(printf …)") reads what the
      // line printed there.
      const bool substituted = runs_substituted_script(run) || reads_a_substitution(from);
      // Read again as itself by another name, it may run its input then.
      if (runs_its_input(run) || reads_code_from_input(cmd.words, at) || substituted ||
          program_words_read_otherwise(cmd.words, cmd.programs)) {
        input = from.input;
        for (std::string& text : printed.take_for(from, true, substituted)) input.push_back(std::move(text));
      }
      printed.note(from, program_name(command_word(run.front())), run.subspan(1));
    }
    // After a "cd", the folders it may have left the shell in; after any
    // other command, where it ran.
    const std::string_view program =
        cmd.program_at < cmd.words.size() ? program_name(command_word(cmd.words[cmd.program_at])) : "";
    const bool moves = (program == "cd" || program == "pushd") && !context_.elsewhere;
    Place here{cmd.folders, cmd.folder_unknown};
    std::optional<FolderList> moved = add(std::move(cmd), depth, input);
    if (moved) here = {std::move(*moved), false};
    else if (moves) here = {shared_folders_, unknown_};
    return here;
  }

  // The commands of a reading of the line (or of a script it hands on),
  // each where it runs.
  // `before_each(k)` is told of each command before it is added, and stops
  // the reading by giving false.
  void add_all(const std::shared_ptr<const ShellLine>& line, std::size_t from, int depth, PipedScripts& printed,
               const std::function<Step(std::size_t)>& before_each = {},
               const std::function<void(std::size_t, const Place&)>& after_each = {}) {
    const auto& commands = line->commands;
    // Where each command's own and handed-on commands begin among the
    // line's, for the bodies of the functions the reading defines.
    const bool defines = !line->functions.empty() || line->functions_past_bound;
    const std::size_t taken = taken_;
    std::vector<std::size_t> starts(defines ? commands.size() + 1 : 0, out_.commands.size());
    // Where each command leaves one that runs only after it succeeded.
    std::vector<Place> places(commands.size());
    for (std::size_t k = from; k < commands.size(); ++k) {
      if (!rest_go_on_) return;
      // Each command collected costs the judgement's budget; past it the
      // line is not read in full.
      if (!charge_collected(commands[k])) {
        out_.unread = true;
        return;
      }
      if (defines) starts[k] = out_.commands.size();
      const Step step = before_each ? before_each(k) : Step{};
      if (step.stop) return;
      if (step.same_as) {
        places[k] = *step.same_as;
        continue;
      }
      const auto& after = commands[k].after_success_of;
      const Place* place = after && *after >= from && *after < k ? &places[*after] : nullptr;
      places[k] = add(line, commands[k], depth, printed, place);
      if (after_each) after_each(k, places[k]);
    }
    if (!defines || taken != taken_) return;
    starts[commands.size()] = out_.commands.size();
    functions_past_bound_ = functions_past_bound_ || line->functions_past_bound;
    for (const ShellLine::Function& f : line->functions) {
      if (f.begin >= from && f.begin <= f.end && f.end <= commands.size())
        bodies_.push_back({f.name, starts[f.begin], starts[f.end]});
    }
  }

  // The function a command calls: its first program word, past "time" and
  // "coproc", as the shell looks it up (after quotes and escapes, so "'f'"
  // and "\f" call f); empty for a name holding "/", which names a file.
  static std::string_view called_function(const Command& cmd) {
    const auto& chain = cmd.programs;
    if (chain.empty()) return {};
    std::size_t p = chain.front();
    const std::string_view first = command_word(cmd.words[p]);
    if ((first == "time" || first == "coproc") && chain.size() > 1) p = chain[1];
    const std::string_view name = command_word(cmd.words[p]);
    return name.find('/') == std::string_view::npos ? name : std::string_view();
  }

  // A function called apart from the line runs its body there, wherever
  // the line defines it and however the call reaches it: quoted or escaped
  // ("'f' &", "\f &"), through eval ("eval f &") or a shell that imports
  // the function ("export -f f; bash -c f &"), and so do the functions that
  // body calls. Past the bound of functions a reading keeps, a call apart
  // may be of any: every command then runs apart.
  void run_bodies_called_apart() {
    auto& cmds = out_.commands;
    if (bodies_.empty() && !functions_past_bound_) return;
    std::vector<std::size_t> calls;
    for (std::size_t k = 0; k < cmds.size(); ++k) {
      if (cmds[k].detached) calls.push_back(k);
    }
    if (functions_past_bound_ && !calls.empty()) {
      for (Command& c : cmds) c.detached = true;
    }
    // Each body by its name, run apart at most once: a line's calls cost
    // the bodies they reach, however many there are.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
    for (std::size_t b = 0; b < bodies_.size(); ++b) by_name[bodies_[b].name].push_back(b);
    while (!calls.empty()) {
      const std::string_view name = called_function(cmds[calls.back()]);
      calls.pop_back();
      const auto found = name.empty() ? by_name.end() : by_name.find(name);
      if (found == by_name.end()) continue;
      for (std::size_t b : found->second) {
        for (std::size_t k = bodies_[b].begin; k < bodies_[b].end && k < cmds.size(); ++k) {
          if (cmds[k].detached) continue;
          cmds[k].detached = true;
          calls.push_back(k);
        }
      }
      by_name.erase(found);
    }
    bodies_.clear();
    functions_past_bound_ = false;
  }

  static bool charge_collected(const SimpleCommand& c) {
    std::uint64_t steps = work_steps::kCommandCollected;
    for (const auto* items : {&c.words, &c.redirects}) {
      for (const ShellWord& w : *items) steps += work_steps::kWordCopied + work_steps::kByteRead * w.text.size();
    }
    return tivra_base::spend_work(steps);
  }

  // `input` is what the line feeds the command's standard input (its
  // here-strings and here-documents): commands, for a program that runs
  // what its input holds. Gives the folders a "cd" moves the shell to,
  // when a command after it with "&&" runs there alone (`follow_cd`).
  std::optional<FolderList> add(Command cmd, int depth, std::span<const std::string> input = {}) {
    const auto& w = cmd.words;
    const auto& chain = cmd.programs;
    for (std::size_t p : chain) {
      cmd.detached = cmd.detached || runner_detaches(w, p);
      const std::string_view runner = program_name(command_word(w[p]));
      if (runner == "parallel") {
        // Its arguments, after ":::", go in for "{}" or after its words.
        cmd.from_input = true;
        cmd.placeholder = std::string("{}");
      }
      if (runner != "xargs") continue;
      cmd.from_input = true;
      if (auto replace = xargs_replace_string(w, p)) cmd.placeholder = std::move(replace);
    }
    const std::size_t at = cmd.program_at;
    std::optional<FolderList> moved;
    if (at < w.size()) {
      const std::string_view name = program_name(command_word(w[at]));
      // A folder another machine moves to is not one here.
      if ((name == "cd" || name == "pushd") && !context_.elsewhere) moved = follow_cd(cmd, at);
    }
    std::vector<HandedCommand> handed = handed_commands(w, chain, at);
    const std::size_t reader = input_reader(cmd);
    const bool scripted = std::any_of(handed.begin(), handed.end(), [](const HandedCommand& h) { return h.script.has_value(); });
    const bool runs_input = reader < w.size() && !scripted && !input.empty() &&
                            (runs_its_input(std::span(w).subspan(reader)) ||
                             runs_substituted_script(std::span(w).subspan(reader)));
    // An interpreter reading its code there: the code is read for what it
    // starts, as code on the line is.
    std::vector<HandedCommand> from_code;
    // A program reading its own escapes there reads them whatever its
    // words run too.
    if (reader < w.size() && (!scripted || reads_escapes_from_input(w, reader)) && !runs_input &&
        reads_code_from_input(w, reader)) {
      for (const std::string& text : input) {
        for (HandedCommand& h : code_input_commands(text, w, reader)) from_code.push_back(std::move(h));
      }
    }
    const std::string_view reader_name = reader < w.size() ? program_name(command_word(w[reader])) : "";
    // What at and batch are fed runs later, apart from the line.
    const bool input_detached = cmd.detached || reader_name == "at" || reader_name == "batch";
    const bool detached = cmd.detached;
    if (shows_the_environment(cmd)) cmd.secret = true;
    out_.secret = out_.secret || cmd.secret;
    // The runs of its own words it hands on, made before the command is
    // moved into the line.
    std::vector<Command> runs;
    for (const HandedCommand& h : handed) {
      if (!h.script) runs.push_back(run_of_words(cmd, h));
    }
    push(std::move(cmd));
    handed.insert(handed.end(), std::make_move_iterator(from_code.begin()), std::make_move_iterator(from_code.end()));
    if (handed.empty() && !runs_input) return moved;
    if (depth + 1 > kMaxScriptDepth) {
      out_.unread = true;
      return moved;
    }
    if (out_.commands.size() + out_.elsewhere.size() >= kMaxLineCommands) {
      past_the_bound();
      return moved;
    }
    auto runs_it = runs.begin();
    for (HandedCommand& h : handed) {
      // Part of what it hands on cannot be told: the line is not read whole.
      if (h.unknown) out_.unread = true;
      const Context outer = context_;
      context_.detached = context_.detached || detached || h.detached;
      context_.elsewhere = context_.elsewhere || h.elsewhere;
      // The command read again as itself is fed what it is fed.
      if (h.script) read(*h.script, depth + 1);
      else (void)add(std::move(*runs_it++), depth + 1, h.renamed.empty() ? std::span<const std::string>() : input);
      context_ = outer;
    }
    if (runs_input) {
      const Context outer = context_;
      context_.detached = context_.detached || input_detached;
      for (const std::string& text : input) read(text, depth + 1);
      context_ = outer;
    }
    return moved;
  }

  // The command a find runs on what it finds: the words of its -exec, with
  // the input's stand-in "{}" for what it finds.
  static Command run_of_words(const Command& cmd, const HandedCommand& h) {
    if (!h.renamed.empty()) return renamed_run(cmd, h);
    const auto& w = cmd.words;
    Command run{{w.begin() + static_cast<std::ptrdiff_t>(h.begin), w.begin() + static_cast<std::ptrdiff_t>(h.end)},
                {}, {}, cmd.folders, cmd.folder_unknown || h.in_found_folder, true, std::string("{}")};
    for (std::size_t k : cmd.unknown) {
      if (k >= h.begin && k < h.end) run.unknown.push_back(k - h.begin);
    }
    for (const Command::Expansion& e : cmd.expansions) {
      if (e.at >= h.begin && e.at < h.end) run.expansions.push_back({e.at - h.begin, e.environment_value});
    }
    run.secret = cmd.secret;
    run.written = written_run(cmd, h);
    set_programs(run);
    return run;
  }

  // The command itself with program words read otherwise
  // (`HandedCommand::renamed`): its redirects, input, folders and what the
  // reading knows of each word kept.
  static Command renamed_run(const Command& cmd, const HandedCommand& h) {
    Command run = cmd;
    auto written = std::make_shared<SimpleCommand>();
    if (cmd.written && cmd.as_written) {
      *written = *cmd.written;
    } else {
      for (const std::string& word : cmd.words) written->words.push_back(ShellWord{word});
      for (const std::string& word : cmd.redirects) written->redirects.push_back(ShellWord{word});
      written->written = cmd.writes;
    }
    for (const auto& [k, word] : h.renamed) {
      if (k < run.words.size()) run.words[k] = word;
      if (k < written->words.size()) written->words[k].text = word;
    }
    run.written = std::move(written);
    set_programs(run);
    return run;
  }

  // The written words of the run: the same part of the command as written
  // when its words are the ones written, else the words as the program
  // gets them.
  static std::shared_ptr<const SimpleCommand> written_run(const Command& cmd, const HandedCommand& h) {
    auto made = std::make_shared<SimpleCommand>();
    if (cmd.written && cmd.as_written) {
      const auto& from = cmd.written->words;
      made->words.assign(from.begin() + static_cast<std::ptrdiff_t>(h.begin), from.begin() + static_cast<std::ptrdiff_t>(h.end));
    } else {
      for (std::size_t k = h.begin; k < h.end; ++k) made->words.push_back(ShellWord{cmd.words[k]});
    }
    return made;
  }

  // The command added to the line, or to what runs elsewhere; past the
  // line's bound of commands, nothing more is, and the line counts as not
  // read in full.
  void push(Command cmd) {
    if (out_.commands.size() + out_.elsewhere.size() >= kMaxLineCommands) {
      past_the_bound();
      return;
    }
    cmd.detached = cmd.detached || context_.detached;
    cmd.with_caution = context_.cautious;
    auto& into = context_.elsewhere ? out_.elsewhere : out_.commands;
    if (context_.elsewhere) out_.elsewhere_after.push_back(out_.commands.size());
    // Grown by doubling: a line of many scripts, each read on its own, is
    // not moved to a larger list once per script.
    if (into.size() == into.capacity()) into.reserve(std::max<std::size_t>(16, 2 * into.capacity()));
    into.push_back(std::move(cmd));
    hand_on_rest_part();
  }

  // A command past what a line keeps is left out: the line counts as not
  // read in full, from the command of the line being collected on.
  void past_the_bound() {
    out_.unread = true;
    if (top_at_ && !out_.uncollected_from) out_.uncollected_from = top_at_;
  }

  // Every later command of the line may run in the folders a cd or pushd
  // moves to, beside those it ran in. A command after a plain "cd" with
  // "&&" runs in those alone: the "cd" names a folder that no CDPATH is
  // looked up for (a path from "/", "~", "." or ".."), from folders the
  // line tells, in the shell itself (no pipeline). Those folders, then.
  std::optional<FolderList> follow_cd(const Command& cmd, std::size_t at) {
    const auto& w = cmd.words;
    const auto operand = cd_operand(w, at);
    const std::string target = operand ? with_folder_placed(expand_variables(*operand)) : std::string("~");
    const bool unreadable = target == "-" || target.find_first_of("`*?[") != std::string::npos ||
                            call_paths::expand_home(target).find('$') != std::string::npos;
    const std::string_view written = operand ? *operand : "";
    const bool no_cdpath = target.starts_with("/") || target.starts_with("~") || written == "." || written == ".." ||
                           written.starts_with("./") || written.starts_with("../");
    const bool alone = at == 0 && w[at] == "cd" && no_cdpath && (!cmd.folder_unknown || !target.starts_with(".")) &&
                       cmd.written && !cmd.written->piped;
    // Past the bound the folder is already unknown and any new folder
    // would be cut: nothing a further cd does can change either.
    const bool past_the_bound = unknown_ && folders_.size() >= kMaxFolders;
    if (past_the_bound && !alone) return std::nullopt;
    const auto next = unreadable ? std::vector<std::string>{} : resolved(target, cmd.folders);
    std::optional<FolderList> only;
    const bool too_long = std::any_of(next.begin(), next.end(), [](const std::string& f) { return f.size() > kMaxFolderPath; });
    if (alone && !next.empty() && !too_long) only = FolderList(next);
    if (past_the_bound) return only;
    const bool was_unknown = unknown_;
    if (next.empty()) unknown_ = true;
    const std::size_t before = folders_.size();
    for (const auto& f : next) add_folder(folders_, f);
    if (folders_.size() > kMaxFolders) {
      folders_.resize(kMaxFolders);
      unknown_ = true;
    }
    if (folders_.size() != before) shared_folders_ = FolderList(folders_);
    if (folders_.size() != before || unknown_ != was_unknown) globs_.folders_changed();
    return only;
  }

  CommandLine out_;
  // The line's globs and their names, for the folders as they stand.
  LineGlobs globs_;
  // IFS is set in the environment or by the line: where the shell splits
  // a value is not known.
  bool ifs_changed_ = tivra_base::env_is_set("IFS");
  // A command of the line may make a later test other than the shell's
  // own, or trace it: a test no longer only looks at its words.
  bool tests_unsettled_ = environment_unsettles_tests();
  NameSet set_names_;  // set by the line to a written value so far
  NameSet line_names_;  // set by the line to a written value anywhere
  NameSet not_number_names_;  // among them, those set to anything but a number written out, or appended to
  NameSet split_names_;  // among them, those set to a value the shell may split
  std::vector<std::string> folders_;
  FolderList shared_folders_;  // folders_ as the commands share it
  bool unknown_ = false;
  NameSet unknown_names_;  // set by the line to what only running it tells
  // What the commands being read are handed on through.
  struct Context {
    bool detached = false;   // a program that lets them outlive the line
    bool elsewhere = false;  // another machine or a container
    bool cautious = false;   // a comment's text or a here-document's body
  };
  Context context_;
  // The command of the line as it runs being collected (not one of a
  // script it hands on, nor of a cautious reading).
  std::optional<std::size_t> top_at_;
  // The bodies of the functions the readings define, by their places among
  // the commands collected, and whether a reading defined more than it
  // keeps; the commands handed on so far (`take`), after which those
  // places are another part's.
  struct FunctionBody {
    std::string name;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<FunctionBody> bodies_;
  bool functions_past_bound_ = false;
  std::size_t taken_ = 0;
  // Past the line's bound (`read_rest`): where each part of its commands
  // goes, and whether it said to go on.
  const std::function<bool(const CommandLine&)>* rest_each_ = nullptr;
  bool rest_go_on_ = true;
};

}  // namespace

void commands_past_the_bound(std::string_view line, std::string_view call_folder, const CommandLine& read,
                             const std::function<bool(const CommandLine&)>& each) {
  std::shared_ptr<const ShellLine> part = shared_shell_line(line);
  if (!read.uncollected_from && !part->rest) return;
  // Past the judgement's budget nothing more is read: the parts read so
  // far said the line was not read in full.
  if (tivra_base::work_budget_spent()) return;
  CommandCollector collector(call_folder);
  collector.go_on_after(read);
  std::size_t from = read.uncollected_from.value_or(part->commands.size());
  std::string_view rest = line;
  for (;;) {
    if (!collector.read_rest(part, from, each) || !part->rest || part->rest->at == 0 || tivra_base::work_budget_spent())
      return;
    rest.remove_prefix(std::min(part->rest->at, rest.size()));
    part = std::make_shared<const ShellLine>(read_shell_line_rest(rest, *part->rest));
    from = 0;
  }
}

CommandLine simple_commands(std::string_view line, std::string_view call_folder) {
  CommandCollector collector(call_folder);
  collector.read(line, 0);
  return collector.take();
}

CommandLine simple_commands(std::shared_ptr<const ShellLine> reading, std::string_view line,
                            std::string_view call_folder) {
  CommandCollector collector(call_folder);
  collector.read(std::move(reading), line, 0);
  return collector.take();
}

}  // namespace tivra_classifier::classifier::words
