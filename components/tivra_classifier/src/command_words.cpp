#include "command_words.hpp"

#include "command_reads.hpp"
#include "find_command.hpp"
#include "glob_words.hpp"
#include "secret_words.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "tivra_base/env.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

// Beyond this many folders a line's "cd" commands are not followed further:
// the folder counts as unknown, which the callers read the cautious way.
constexpr std::size_t kMaxFolders = 16;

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
void note_names_set_to_written_values(const SimpleCommand& c, NameSet& names, NameSet& splitting) {
  const auto& w = c.words;
  if (w.empty()) return;
  // `values`: what the name is set to, each of which the shell may split
  // where the name stands unquoted.
  auto note_values = [&](const ShellWord& word, std::span<const ShellWord> values) {
    if (word.unknown) return;
    const std::string_view name = leading_name(word.text);
    if (name.empty()) return;
    names.emplace(name);
    if (std::any_of(values.begin(), values.end(), [](const ShellWord& v) { return !value_stays_one_word(expand_variables(v.text)); }))
      splitting.emplace(name);
  };
  auto note = [&](const ShellWord& word) {
    // "NAME+=…" appends to what the variable held before: not a value
    // written on the line.
    if (word.text.substr(leading_name(word.text).size()).starts_with("+=")) return;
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

  void read(std::string_view text, int depth) { read(read_shell_line(text), text, depth); }

  // `first` is the text read as the shell runs it.
  void read(ShellLine first, std::string_view text, int depth) {
    // Moved in, not listed: a list's elements would be copied, commands and all.
    std::vector<ShellLine> readings;
    readings.push_back(std::move(first));
    // What a comment or a here-document holds is read as commands too: the
    // shell or the program fed may run it, and a rule that errs there errs
    // towards the owner.
    if (readings.front().comment || readings.front().here_document) {
      readings.push_back(read_shell_line(text, ShellReading::Cautious));
    }
    // Each reading starts from what the line had set before it.
    const NameSet set_before = set_names_;
    for (ShellLine& reading : readings) {
      if (&reading != &readings.front()) set_names_ = set_before;
      out_.redirect = out_.redirect || reading.redirect;
      out_.substitution = out_.substitution || reading.substitution;
      out_.unread = out_.unread || reading.unread;
      // A variable the line sets to what only running it tells is unknown
      // wherever the line uses it (a use before the setting may follow it
      // in a loop or a later call of a function).
      for (const auto& command : reading.commands) {
        note_names_set_when_run(command, unknown_names_);
        if (!ifs_changed_) ifs_changed_ = sets_ifs(command);
        if (!tests_unsettled_) tests_unsettled_ = unsettles_tests(command);
      }
      // Room for them all at once: a line of many commands is not moved
      // to a larger list again and again as it is read.
      out_.commands.reserve(out_.commands.size() + reading.commands.size());
      for (auto& command : reading.commands) add(command, depth);
    }
  }

  CommandLine take() { return std::move(out_); }

 private:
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

  // The words the command gets for the written word at `at` (its
  // parameters split, its globs matched), added to `cmd`. `pattern` is the
  // word's pattern when it is a glob as written.
  void add_word(ShellWord& word, const std::string* pattern, Command& cmd, std::vector<std::size_t>& dash_names) {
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
        for (const auto& field : split.words) add_field(field, cmd, dash_names);
        return;
      }
    }
    // A value that begins with "-" may be read as an option, quoted or not.
    if (!unknown && word.expands && word.text.starts_with("$") && expand_variables(word.text).starts_with("-"))
      dash_names.push_back(cmd.words.size());
    if (!unknown && pattern != nullptr) {
      const auto made = globs_.names(*pattern, folders_, unknown_);
      if (!made->names.empty()) {
        cmd.globs.push_back(std::move(word.text));
        place_names(*made, cmd, dash_names);
        return;
      }
      if (made->unknown) unknown = true;
    }
    if (unknown) cmd.unknown.push_back(cmd.words.size());
    else if (word.expands && word.text.find('$') != std::string::npos) note_expansion(word, cmd);
    cmd.words.push_back(std::move(word.text));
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
    for (const std::string& name : made.names) {
      if (name.starts_with("-")) dash_names.push_back(cmd.words.size());
      cmd.words.push_back(name);
    }
  }

  // The files a redirect's word names: the shell opens the one name it
  // makes (more than one is an error, and so is none); each is judged.
  void add_redirect(ShellWord& word, const std::string* pattern, Command& cmd) {
    if (word.splits && !word.unknown) {
      const SplitWords split = split_expansions(word.text, word.quoted_part, [&](std::string_view name) { return value_of(name); });
      if (!split.unknown && !split.as_written) {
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
      cmd.redirects.push_back(std::move(word.text));
      return;
    }
    const auto made = globs_.names(*pattern, folders_, unknown_);
    if (made->names.empty()) cmd.redirects.push_back(std::move(word.text));
    else cmd.redirects.insert(cmd.redirects.end(), made->names.begin(), made->names.end());
  }

  void add(SimpleCommand& from, int depth) {
    Command cmd{{}, {}, shared_folders_, unknown_};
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
    cmd.only_tests = !tests_unsettled_ && only_tests_or_orders(from);
    for (std::size_t at = 0; at < from.words.size(); ++at) add_word(from.words[at], pattern_at(false, at), cmd, dash_names);
    for (std::size_t at = 0; at < from.redirects.size(); ++at)
      add_redirect(from.redirects[at], pattern_at(true, at), cmd);
    if (!dash_names.empty()) {
      const std::size_t at = program_index(cmd.words);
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
    add(std::move(cmd), depth);
  }

  void add(Command cmd, int depth) {
    const auto& w = cmd.words;
    for (std::size_t p : program_chain(w)) {
      if (program_name(command_word(w[p])) != "xargs") continue;
      cmd.from_input = true;
      if (auto replace = xargs_replace_string(w, p)) cmd.placeholder = std::move(replace);
    }
    const std::size_t at = program_index(w);
    std::optional<std::string> script;
    std::vector<Command> handed;
    if (at < w.size()) {
      const std::string_view name = program_name(command_word(w[at]));
      if (name == "cd" || name == "pushd") follow_cd(w, at);
      else script = inner_script(std::span(w).subspan(at));
      // What find runs on each file it finds is a command of the line too.
      if (const auto find = read_find(w, at)) {
        for (const FindExec& exec : find->execs) {
          if (exec.begin >= exec.end) continue;
          Command run{{w.begin() + static_cast<std::ptrdiff_t>(exec.begin), w.begin() + static_cast<std::ptrdiff_t>(exec.end)},
                      {}, cmd.folders, cmd.folder_unknown || exec.in_found_folder, true, std::string("{}")};
          for (std::size_t k : cmd.unknown) {
            if (k >= exec.begin && k < exec.end) run.unknown.push_back(k - exec.begin);
          }
          for (const Command::Expansion& e : cmd.expansions) {
            if (e.at >= exec.begin && e.at < exec.end) run.expansions.push_back({e.at - exec.begin, e.environment_value});
          }
          run.secret = cmd.secret;
          handed.push_back(std::move(run));
        }
      }
    }
    if (shows_the_environment(cmd)) cmd.secret = true;
    out_.secret = out_.secret || cmd.secret;
    out_.commands.push_back(std::move(cmd));
    if (!script && handed.empty()) return;
    if (depth + 1 > kMaxScriptDepth) {
      out_.unread = true;
      return;
    }
    for (auto& run : handed) add(std::move(run), depth + 1);
    if (script) read(*script, depth + 1);
  }

  void follow_cd(const std::vector<std::string>& w, std::size_t at) {
    // Past the bound the folder is already unknown and any new folder
    // would be cut: nothing a further cd does can change either.
    if (unknown_ && folders_.size() >= kMaxFolders) return;
    const bool was_unknown = unknown_;
    const auto operand = cd_operand(w, at);
    const std::string target = operand ? with_folder_placed(expand_variables(*operand)) : std::string("~");
    const bool unreadable = target == "-" || target.find_first_of("`*?[") != std::string::npos ||
                            call_paths::expand_home(target).find('$') != std::string::npos;
    const auto next = unreadable ? std::vector<std::string>{} : resolved(target, folders_);
    if (next.empty()) unknown_ = true;
    const std::size_t before = folders_.size();
    for (const auto& f : next) add_folder(folders_, f);
    if (folders_.size() > kMaxFolders) {
      folders_.resize(kMaxFolders);
      unknown_ = true;
    }
    if (folders_.size() != before) shared_folders_ = FolderList(folders_);
    if (folders_.size() != before || unknown_ != was_unknown) globs_.folders_changed();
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
  NameSet split_names_;  // among them, those set to a value the shell may split
  std::vector<std::string> folders_;
  FolderList shared_folders_;  // folders_ as the commands share it
  bool unknown_ = false;
  NameSet unknown_names_;  // set by the line to what only running it tells
};

}  // namespace

std::string_view command_word(std::string_view word) {
  while (!word.empty()) {
    if (word.starts_with("$(")) word.remove_prefix(2);
    else if (word.front() == '(' || word.front() == '{' || word.front() == '`' || word.front() == '!')
      word.remove_prefix(1);
    else break;
  }
  return word;
}

namespace {

// xargs's short options that take a value: attached ("-n1") or the next word.
constexpr std::string_view kXargsValueLetters = "adEILnPs";
// Its short options whose value can only be attached ("-i{}", "-e", "-l2").
constexpr std::string_view kXargsAttachedLetters = "eil";

// Past one option word of xargs (and its value): the index of the next word.
std::size_t past_xargs_option(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view o = w[at];
  if (o.starts_with("--")) {
    for (std::string_view full : {"arg-file", "delimiter", "max-args", "max-procs", "max-chars", "process-slot-var"}) {
      if (long_option_is(o, full) && o.find('=') == std::string_view::npos) return at + 2;
    }
    return at + 1;
  }
  for (std::size_t c = 1; c < o.size(); ++c) {
    if (kXargsAttachedLetters.find(o[c]) != std::string_view::npos) return at + 1;
    if (kXargsValueLetters.find(o[c]) != std::string_view::npos) return c + 1 < o.size() ? at + 1 : at + 2;
  }
  return at + 1;
}

// A runner's options that take a value, as the program reads them: short
// letters, whose value is the rest of their cluster or the next word
// ("-nu root", "-uroot"), and long names, whose value follows "=" or is the
// next word.
struct RunnerOptions {
  std::string_view runner;
  std::string_view value_letters;
  std::initializer_list<std::string_view> value_longs;
};

const RunnerOptions* runner_options(std::string_view runner) {
  static const RunnerOptions table[] = {
      {"sudo", "CDghpRrTtUu",
       {"close-from", "chdir", "group", "host", "prompt", "chroot", "role", "type", "command-timeout", "other-user",
        "user"}},
      {"doas", "aCu", {}},
      {"env", "aCSu", {"argv0", "chdir", "split-string", "unset"}},
      {"nice", "n", {"adjustment"}},
      {"timeout", "ks", {"kill-after", "signal"}},
      {"caffeinate", "tw", {}},
      {"stdbuf", "eio", {"error", "input", "output"}},
      {"ionice", "cnPpu", {"class", "classdata", "pgid", "pid", "uid"}},
      {"exec", "a", {}},
      {"chrt", "DPT", {"sched-deadline", "sched-period", "sched-runtime"}},
      {"time", "fo", {"format", "output"}},
  };
  for (const auto& entry : table) {
    if (entry.runner == runner) return &entry;
  }
  return nullptr;
}

// Whether the runner's option word leaves its value to the next word.
bool runner_option_takes_next_word(std::string_view runner, std::string_view o) {
  // arch's options are whole words ("-arm64", "-arch x86_64", "-e NAME=value").
  if (runner == "arch") return o == "-e" || o == "-d" || o == "-arch";
  const RunnerOptions* options = runner_options(runner);
  if (options == nullptr || o.size() < 2) return false;
  if (o.starts_with("--")) {
    if (o.find('=') != std::string_view::npos) return false;
    return std::any_of(options->value_longs.begin(), options->value_longs.end(),
                       [&](std::string_view full) { return long_option_is(o, full); });
  }
  for (std::size_t c = 1; c < o.size(); ++c) {
    if (options->value_letters.find(o[c]) != std::string_view::npos) return c + 1 == o.size();
  }
  return false;
}

// Where the command a runner at `at` runs begins (its options and their
// values skipped); w.size() when it names none.
std::size_t runner_command(const std::vector<std::string>& w, std::size_t at) {
  const std::string_view runner = program_name(command_word(w[at]));
  ++at;
  while (at < w.size() && (w[at].starts_with("-") || (runner != "xargs" && is_assignment(w[at])))) {
    const std::string_view o = w[at];
    if (o == "--") {
      ++at;
      break;
    }
    if (runner == "xargs") {
      at = past_xargs_option(w, at);
      continue;
    }
    at += runner_option_takes_next_word(runner, o) ? 2 : 1;
  }
  // The duration, priority or CPU mask written before the command.
  if ((runner == "timeout" || runner == "chrt" || runner == "taskset") && at < w.size()) ++at;
  return std::min(at, w.size());
}

}  // namespace

std::vector<std::size_t> program_chain(const std::vector<std::string>& w) {
  std::vector<std::size_t> chain;
  std::size_t at = 0;
  while (at < w.size() && (is_assignment(w[at]) || leads_a_command(w[at]))) ++at;
  while (at < w.size()) {
    chain.push_back(at);
    const std::string_view runner = program_name(command_word(w[at]));
    if (!runs_the_command_after(runner)) break;
    // "env -S '…'" runs the command in that string: env is the program
    // whose script is read.
    if (runner == "env" && inner_script(std::span(w).subspan(at))) break;
    at = runner_command(w, at);
    while (at < w.size() && (is_assignment(w[at]) || leads_a_command(w[at]))) ++at;
  }
  return chain;
}

std::size_t program_index(const std::vector<std::string>& w) {
  const auto chain = program_chain(w);
  if (chain.empty()) return w.size();
  const std::size_t last = chain.back();
  // A runner that names no command of its own ("env", "xargs" alone).
  return runs_the_command_after(program_name(command_word(w[last]))) &&
                 !(program_name(command_word(w[last])) == "env" && inner_script(std::span(w).subspan(last)))
             ? w.size()
             : last;
}

std::optional<std::string> xargs_replace_string(const std::vector<std::string>& w, std::size_t at) {
  std::optional<std::string> replace;
  std::size_t k = at + 1;
  while (k < w.size() && w[k].starts_with("-") && w[k] != "--") {
    const std::string& o = w[k];
    if (o.starts_with("--")) {
      if (long_option_is(o, "replace")) {
        const auto eq = o.find('=');
        replace = eq == std::string::npos ? std::string("{}") : o.substr(eq + 1);
      }
    } else {
      for (std::size_t c = 1; c < o.size(); ++c) {
        if (o[c] == 'i') {
          replace = c + 1 < o.size() ? o.substr(c + 1) : std::string("{}");
          break;
        }
        if (o[c] == 'I') {
          if (c + 1 < o.size()) replace = o.substr(c + 1);
          else if (k + 1 < w.size()) replace = w[k + 1];
          break;
        }
        if (kXargsAttachedLetters.find(o[c]) != std::string_view::npos ||
            kXargsValueLetters.find(o[c]) != std::string_view::npos)
          break;
      }
    }
    k = past_xargs_option(w, k);
  }
  return replace;
}

bool long_option_is(std::string_view word, std::string_view full) {
  if (!word.starts_with("--") || word.size() < 3) return false;
  std::string_view name = word.substr(2);
  name = name.substr(0, name.find('='));
  return !name.empty() && full.starts_with(name);
}

bool is_variable_name_char(char c, bool first) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

bool set_by_the_shell(std::string_view name) {
  static constexpr std::array<std::string_view, 29> names{
      "_",           "OLDPWD",        "RANDOM",      "SRANDOM",     "SECONDS",    "LINENO",     "BASHPID",
      "PPID",        "SHLVL",         "BASH_COMMAND", "BASH_REMATCH", "BASH_ARGV", "BASH_ARGC",  "BASH_SOURCE",
      "BASH_LINENO", "BASH_SUBSHELL", "FUNCNAME",    "DIRSTACK",    "PIPESTATUS", "REPLY",      "MAPFILE",
      "OPTARG",      "OPTIND",        "HISTCMD",     "EPOCHSECONDS", "EPOCHREALTIME", "COPROC", "GROUPS",
      "BASH_EXECUTION_STRING"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string expand_variables(std::string_view word) {
  if (word.find('$') == std::string_view::npos) return std::string(word);
  std::string out;
  std::size_t copied = 0;
  for (auto p = next_named_parameter(word); p; p = next_named_parameter(word, p->end)) {
    // The folder a command runs in is the line's own, not this process's,
    // and the shell's own variables are the shell's.
    if (!p->plain || p->name == "PWD" || set_by_the_shell(p->name)) continue;
    const auto value = tivra_base::env_get(std::string(p->name).c_str());
    if (!value) continue;
    out.append(word.substr(copied, p->begin - copied));
    out += *value;
    copied = p->end;
  }
  out.append(word.substr(copied));
  return out;
}

bool has_unknown_word(const Command& cmd, std::size_t from) {
  return std::any_of(cmd.unknown.begin(), cmd.unknown.end(), [&](std::size_t k) { return k >= from; });
}

std::string with_folder_placed(std::string_view word) {
  auto leads = [&](std::string_view head) {
    return word.starts_with(head) && (word.size() == head.size() || word[head.size()] == '/');
  };
  if (leads("$PWD")) return "." + std::string(word.substr(4));
  if (leads("~+")) return "." + std::string(word.substr(2));
  if (leads("~-")) return "$OLDPWD" + std::string(word.substr(2));
  return std::string(word);
}

std::optional<std::string> without_expansions(std::string_view word) {
  std::string out;
  bool found = false;
  // Past the character that closes what opened at `i` (nesting counted).
  auto skip_closed = [&](std::size_t i, char open, char close) {
    int depth = 0;
    for (; i < word.size(); ++i) {
      if (word[i] == open) ++depth;
      else if (word[i] == close && --depth == 0) return i + 1;
    }
    return word.size();
  };
  for (std::size_t i = 0; i < word.size();) {
    const char c = word[i];
    const char d = i + 1 < word.size() ? word[i + 1] : '\0';
    const bool name_start = d == '_' || (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    if (c == '`') {
      const auto close = word.find('`', i + 1);
      i = close == std::string_view::npos ? word.size() : close + 1;
    } else if (c == '$' && (d == '{' || d == '(')) {
      i = skip_closed(i + 1, d, d == '{' ? '}' : ')');
    } else if (c == '$' && name_start) {
      i += 2;
      while (i < word.size() && (word[i] == '_' || std::isalnum(static_cast<unsigned char>(word[i])))) ++i;
    } else if (c == '$' && d != '\0' && std::string_view("0123456789@*#?$!-").find(d) != std::string_view::npos) {
      i += 2;
    } else {
      out.push_back(c);
      ++i;
      continue;
    }
    found = true;
  }
  if (!found) return std::nullopt;
  return out;
}

std::vector<std::string> resolved(std::string_view path, const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  std::string p = call_paths::expand_home(with_folder_placed(path));
  if (p.empty()) return out;
  if (p.starts_with("/")) {
    out.push_back(call_paths::lexically_normal(p));
    return out;
  }
  for (const auto& folder : folders) add_folder(out, call_paths::lexically_normal(folder + "/" + p));
  return out;
}

std::vector<const Command*> distinct_commands(const CommandLine& line) {
  std::vector<const Command*> out;
  std::unordered_set<std::string> seen;
  // The folder lists only grow, up to their bound, as the line's cd
  // commands are read: a line holds few distinct ones, each named here by
  // its place among them.
  std::vector<const FolderList*> folder_lists;
  std::string key;
  for (const Command& cmd : line.commands) {
    std::size_t list = 0;
    while (list < folder_lists.size() && *folder_lists[list] != cmd.folders) ++list;
    if (list == folder_lists.size()) folder_lists.push_back(&cmd.folders);
    key.clear();
    // Every item and every list led by its length, so that no two
    // different commands give the same key, whatever bytes their words hold.
    for (const auto* items : {&cmd.words, &cmd.redirects}) {
      ((key += std::to_string(items->size())) += ';');
      for (const auto& item : *items) ((key += std::to_string(item.size())) += ':') += item;
    }
    ((key += std::to_string(list)) += cmd.folder_unknown ? 'u' : 'k') += cmd.from_input ? 'i' : 'n';
    key += cmd.only_tests ? 't' : 'w';
    if (cmd.placeholder) (key += std::to_string(cmd.placeholder->size())) += *cmd.placeholder;
    for (std::size_t k : cmd.unknown) (key += '?') += std::to_string(k);
    for (const auto& glob : cmd.globs) ((key += '*') += std::to_string(glob.size())) += glob;
    if (seen.insert(key).second) out.push_back(&cmd);
  }
  return out;
}

CommandLine simple_commands(std::string_view line, std::string_view call_folder) {
  CommandCollector collector(call_folder);
  collector.read(line, 0);
  return collector.take();
}

CommandLine simple_commands(ShellLine reading, std::string_view line, std::string_view call_folder) {
  CommandCollector collector(call_folder);
  collector.read(std::move(reading), line, 0);
  return collector.take();
}

struct SharedReadings::Memo {
  struct Entry {
    std::string line;
    std::string call_folder;
    std::shared_ptr<const CommandLine> reading;
  };
  // A judgement reads a few forms of one line (as written, with variable
  // names made plain; from the call's folder or none).
  std::vector<Entry> entries;
  std::string call_folder;
};

namespace {
thread_local SharedReadings::Memo* active_readings = nullptr;
}  // namespace

SharedReadings::SharedReadings(std::string_view call_folder) {
  if (active_readings) return;
  memo_ = std::make_unique<Memo>();
  memo_->call_folder = call_folder;
  active_readings = memo_.get();
}

SharedReadings::~SharedReadings() {
  if (memo_) active_readings = nullptr;
}

std::shared_ptr<const CommandLine> shared_commands(std::string_view line, std::string_view call_folder) {
  SharedReadings::Memo* memo = active_readings;
  if (memo) {
    for (const auto& e : memo->entries)
      if (e.line == line && e.call_folder == call_folder) return e.reading;
  }
  auto reading = std::make_shared<const CommandLine>(simple_commands(line, call_folder));
  if (memo) memo->entries.push_back({std::string(line), std::string(call_folder), reading});
  return reading;
}

std::shared_ptr<const CommandLine> shared_words(std::string_view line) {
  const SharedReadings::Memo* memo = active_readings;
  return shared_commands(line, memo ? std::string_view(memo->call_folder) : std::string_view());
}

}  // namespace tivra_classifier::classifier::words
