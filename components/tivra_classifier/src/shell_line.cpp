// The reader: a command line read the way the shell reads it (see
// shell_line.hpp). Brace lists are expanded by brace_expansion.cpp, the
// parameters of a word read by shell_parameters.cpp, and the scripts
// programs hand on found by program_scripts.cpp.
#include "tivra_classifier/shell_line.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "brace_expansion.hpp"
#include "shell_chars.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_base/work_budget.hpp"
#include "work_steps.hpp"

namespace tivra_classifier {

namespace {

using shell_chars::is_blank;
using shell_chars::is_digit;
using shell_chars::is_name_char;
using shell_chars::is_name_start;
using shell_chars::is_special_parameter;

// Substitutions and "${…}" nest no deeper than this; a line that does is
// read as far as that, counts as unfinished and says what it left unread.
constexpr int kMaxDepth = 32;

bool is_operator(char c) {
  return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// A word being read.
struct Word {
  ShellWord word;
  bool started = false;
  bool quoted = false;  // a quote or an escape was part of it
  bool brace = false;   // an unquoted "{" or "}" was part of it
  // The unquoted braces and, once one was seen, the unquoted commas: only
  // they make a brace list.
  std::vector<BraceMark> marks;
  // Where an unquoted "*", "?", "[" or "]" stands in the text: only they
  // make a pattern the shell matches against file names.
  std::vector<std::size_t> glob_at;
  // Where an unquoted "!", "^" or "-" stands: inside brackets they negate
  // the set or make a range; quoted, they are characters of it.
  std::vector<std::size_t> set_marks_at;
  std::string glob;  // its pattern, when it is one
};

// A conditional command "[[ … ]]" being read. bash reads it as one
// expression: "<" and ">" compare strings (no file is read or written),
// "(", ")", "!", "&&" and "||" join its terms (no subshell, no list of
// commands), and the word after "=~" is a regular expression whose "|" and
// parenthesised parts, blanks and all, belong to it.
struct Conditional {
  bool open = false;
  // At the start of a term (after "[[", "!", "(", "&&" or "||"), where bash
  // passes over line feeds.
  bool term_start = false;
  // Reading the word after "=~", with this many parentheses open in it.
  bool regex = false;
  int regex_parens = 0;
};

// How a simple command being read has begun, kept as its words are read
// (never by going over them again, which grows with the square of their
// number).
struct CommandStart {
  // bash takes "[[" for a conditional command only where a command
  // begins, after nothing but reserved words it reads as such (unquoted,
  // written out: "if", "!" …) and no redirect. After a quoted "'if'",
  // "2>&1" or a here-document's "<<E", "[[" is an argument or a program's
  // name, and "&&", "||", "(", "<" and ">" after it are the shell's own.
  bool reserved_words_only = true;
  // Every word so far is an assignment: a word "NAME=value" is one too, a
  // variable set for the command, whose value is neither split, matched
  // against file names nor brace-expanded.
  bool assignments_only = true;
};

struct HereDocument {
  std::string delimiter;
  bool strip_tabs = false;
  bool expands = false;  // an unquoted delimiter: the body's substitutions run
  // The nesting of the command it feeds, and that command's place in the
  // line's commands once it has ended.
  int depth = 0;
  std::optional<std::size_t> fed;
};

bool is_plain_name(std::string_view s) {
  return !s.empty() && is_name_start(s.front()) && std::all_of(s.begin(), s.end(), is_name_char);
}

// The word's text as a pattern: each character that was quoted and would
// mean something in a pattern escaped with a backslash, so that it reaches
// the matcher as a character ("*", "?", "[", "]", "\\", and "!", "^" and
// "-", which negate or make a range inside brackets: "o[\\!v]" and
// "o[w"-"v]" are sets of characters to bash). `marks` get their places in
// the pattern.
std::string glob_pattern_of(const Word& w, std::vector<BraceMark>* marks) {
  const std::string& text = w.word.text;
  std::string pattern;
  pattern.reserve(text.size() + 8);
  std::size_t glob = 0, set_mark = 0, mark = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (marks != nullptr && mark < marks->size() && (*marks)[mark].at == i) (*marks)[mark++].at = pattern.size();
    const bool active = (glob < w.glob_at.size() && w.glob_at[glob] == i) ||
                        (set_mark < w.set_marks_at.size() && w.set_marks_at[set_mark] == i);
    if (glob < w.glob_at.size() && w.glob_at[glob] == i) ++glob;
    if (set_mark < w.set_marks_at.size() && w.set_marks_at[set_mark] == i) ++set_mark;
    const char c = text[i];
    if (!active && std::string_view("*?[]\\!^-").find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  while (marks != nullptr && mark < marks->size()) (*marks)[mark++].at = pattern.size();
  return pattern;
}

// A brace list the shell turns into several words ("a{b,c}d" is "abd acd"),
// each with its own pattern when it is a glob. Assignment words in front of
// a command are not expanded: the caller passes none.
bool expands_into_words(Word& w, SimpleCommand& command) {
  const BraceExpansion expansion = expand_braces(w.word.text, w.marks);
  if (expansion.too_large) {
    w.word.unknown = true;
    return false;
  }
  if (!expansion.expanded) return false;
  std::vector<std::string> patterns;
  if (!w.glob_at.empty()) {
    std::vector<BraceMark> pattern_marks = w.marks;
    const std::string pattern = glob_pattern_of(w, &pattern_marks);
    patterns = expand_braces(pattern, pattern_marks).words;
  }
  // A pattern whose lists came out otherwise than the text's (a sequence
  // of quoted characters) matches names nobody can tell.
  const bool patterns_follow = w.glob_at.empty() || patterns.size() == expansion.words.size();
  for (std::size_t k = 0; k < expansion.words.size(); ++k) {
    if (patterns_follow && !w.glob_at.empty() && is_glob_pattern(patterns[k]))
      command.globs.push_back({false, command.words.size(), std::move(patterns[k])});
    command.words.push_back(ShellWord{std::move(expansion.words[k]), w.word.expands, w.word.unknown || !patterns_follow,
                                      w.word.splits, w.quoted});
  }
  return true;
}

// The pattern of a word the shell matches against file names.
void note_glob(Word& w) {
  if (w.glob_at.empty()) return;
  std::string pattern = glob_pattern_of(w, nullptr);
  if (is_glob_pattern(pattern)) w.glob = std::move(pattern);
}

void finish_word(Word& w, SimpleCommand& command, CommandStart& start) {
  if (w.started) {
    w.word.quoted_part = w.quoted;
    start.reserved_words_only = start.reserved_words_only && !w.quoted && leads_a_command(w.word.text);
    const bool assignment = start.assignments_only && is_assignment(w.word.text);
    start.assignments_only = assignment;
    // An assignment's value is not split.
    if (assignment) w.word.splits = false;
    // "{" and "}" alone are the group words; inside a word they may be a
    // brace list the shell turns into several words.
    const bool brace_word = w.brace && w.word.text != "{" && w.word.text != "}";
    if (!brace_word || assignment || !expands_into_words(w, command)) {
      if (brace_word) w.word.expands = true;
      // An assignment's value is not matched against file names.
      if (!w.glob_at.empty() && !assignment) {
        note_glob(w);
        if (!w.glob.empty()) command.globs.push_back({false, command.words.size(), std::move(w.glob)});
      }
      command.words.push_back(std::move(w.word));
    }
  }
  w = Word{};
}

// What of a command the reading stopped inside goes on with the rest of
// the line: the words that say what it runs and how (assignments, reserved
// words, options, and the first few others: its program, the program a
// runner runs, git's subcommand, a first operand) and its redirects, with
// their patterns; a bounded number of each.
SimpleCommand command_head_of(const SimpleCommand& c) {
  constexpr std::size_t kHeadWords = 32, kHeadOthers = 4;
  SimpleCommand head;
  head.piped = c.piped;
  std::size_t others = 0;
  auto glob = c.globs.begin();
  for (std::size_t k = 0; k < c.words.size() && head.words.size() < kHeadWords; ++k) {
    const std::string& t = c.words[k].text;
    const bool says_how = is_assignment(t) || leads_a_command(t) || (t.size() > 1 && t.front() == '-');
    if (!says_how && others++ >= kHeadOthers) continue;
    while (glob != c.globs.end() && (glob->redirect || glob->at < k)) ++glob;
    if (glob != c.globs.end() && glob->at == k) head.globs.push_back({false, head.words.size(), glob->pattern});
    head.words.push_back(c.words[k]);
  }
  for (std::size_t k = 0; k < c.redirects.size() && k < kHeadWords; ++k) {
    if (std::find(c.written.begin(), c.written.end(), k) != c.written.end()) head.written.push_back(k);
    head.redirects.push_back(c.redirects[k]);
  }
  for (const auto& g : c.globs) {
    if (g.redirect && g.at < head.redirects.size()) head.globs.push_back(g);
  }
  return head;
}

// Where the lists being read began, for the line and for each compound
// command open in it ("( … )", "{ … }", "if … fi", "while … done" …): a
// single "&" runs the list from its start in the background, and so does
// the end of a compound command "coproc" runs. A compound command that is
// a function's body is noted with its commands when it ends.
struct Lists {
  std::vector<std::size_t> starts;
  // The compound commands open that a coproc runs, and those that are a
  // function's body (with its name): each by its depth in `starts` and
  // the place of its first command (a list's start moves on at each ";").
  struct Compound {
    std::size_t depth = 0;
    std::size_t begin = 0;
    std::string function;
  };
  std::vector<Compound> coprocs;
  std::vector<Compound> bodies;

  void open(std::size_t start, bool coproc, std::optional<std::string> function) {
    starts.push_back(start);
    if (coproc) coprocs.push_back({starts.size(), start, {}});
    if (function) bodies.push_back({starts.size(), start, std::move(*function)});
  }
  // The innermost compound command ends: a coproc's runs in the background.
  void close(ShellLine& out) {
    if (starts.size() <= 1) return;
    if (!coprocs.empty() && coprocs.back().depth == starts.size()) {
      for (std::size_t k = coprocs.back().begin; k < out.commands.size(); ++k) out.commands[k].background = true;
      coprocs.pop_back();
    }
    if (!bodies.empty() && bodies.back().depth == starts.size()) {
      if (out.functions.size() < kMaxLineFunctions) {
        out.functions.push_back({std::move(bodies.back().function), bodies.back().begin, out.commands.size()});
      } else {
        out.functions_past_bound = true;
      }
      bodies.pop_back();
    }
    starts.pop_back();
  }
};

// The word a command calls, past assignments, coproc and reserved words:
// the shell looks a function up after quotes and escapes ("'f'", "\f"),
// so only a word whose value running tells names none here.
std::string_view called_name(const SimpleCommand& c) {
  for (const ShellWord& word : c.words) {
    if (word.expands) return {};
    if (is_assignment(word.text) || word.text == "coproc" || leads_a_command(word.text)) continue;
    return word.text;
  }
  return {};
}

// A function called in the background runs its body there ("f() { a; };
// f &", "coproc f"), and so do the functions that body calls. Past the
// bound of functions a line keeps, a call in the background may be any of
// them: then every body runs there.
void run_bodies_called_in_background(ShellLine& out) {
  if (out.functions.empty() && !out.functions_past_bound) return;
  std::vector<bool> marked(out.functions.size(), false);
  std::vector<std::size_t> calls;
  for (std::size_t k = 0; k < out.commands.size(); ++k) {
    const SimpleCommand& c = out.commands[k];
    if (c.background || (!c.words.empty() && c.words.front().text == "coproc")) calls.push_back(k);
  }
  if (out.functions_past_bound && !calls.empty()) {
    for (SimpleCommand& c : out.commands) c.background = true;
    return;
  }
  while (!calls.empty()) {
    const std::string_view name = called_name(out.commands[calls.back()]);
    calls.pop_back();
    if (name.empty()) continue;
    for (std::size_t f = 0; f < out.functions.size(); ++f) {
      if (marked[f] || out.functions[f].name != name) continue;
      marked[f] = true;
      for (std::size_t k = out.functions[f].begin; k < out.functions[f].end && k < out.commands.size(); ++k) {
        if (out.commands[k].background) continue;
        out.commands[k].background = true;
        calls.push_back(k);
      }
    }
  }
}

// One more thing a reading is inside, for as long as this lives.
template <typename T>
class Opened {
 public:
  Opened(std::vector<T>& stack, T what) : stack_(stack) { stack_.push_back(std::move(what)); }
  ~Opened() { stack_.pop_back(); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

 private:
  std::vector<T>& stack_;
};

class Reader {
 public:
  // `words` counts the words of the line's ended commands, shared by every
  // reader of the line. `line_text`: the text is the line's own, so that
  // where the reading stops at its bound is a place in the line.
  Reader(std::string_view text, ShellLine& out, std::size_t& words, int depth, ShellReading reading,
         bool line_text = false)
      : s_(text), out_(out), words_(words), depth_(depth), cautious_(reading == ShellReading::Cautious),
        line_text_(line_text) {}

  // The here-documents a reading of the line before this one left open.
  void open_here_documents(const std::vector<ReadingRest::HereDocumentOpen>& open) {
    for (const auto& doc : open) pending_.push_back(HereDocument{doc.delimiter, doc.strip_tabs, doc.expands, depth_, std::nullopt});
  }

  // The rest of a line a reading stopped in at its bound: each construct
  // it stopped inside read on to its end, innermost first (a
  // substitution's list to its ")", a quoted string to its quote), then
  // the line's list, each going on with the command it stopped inside.
  void resume(const ReadingRest& rest) {
    using Open = ReadingRest::Open;
    SimpleCommand command = rest.command_head;
    std::optional<Word> word;
    std::size_t heads = rest.enclosing_heads.size();
    auto outer_heads = [&](std::size_t count) {
      return std::vector<SimpleCommand>(rest.enclosing_heads.begin(),
                                        rest.enclosing_heads.begin() + static_cast<std::ptrdiff_t>(count));
    };
    for (std::size_t k = rest.opens.size(); k-- > 0;) {
      const auto outer = rest.opens.begin() + static_cast<std::ptrdiff_t>(k);
      if (rest.opens[k] == Open::Substitution) {
        outer_opens_.assign(rest.opens.begin(), outer + 1);
        outer_heads_ = outer_heads(heads);
        out_.substitution = true;
        read_list(true, std::move(command), word ? std::move(*word) : Word{});
        command = heads > 0 ? rest.enclosing_heads[--heads] : SimpleCommand{};
        // The word the substitution stands in: its value only running
        // tells.
        word.emplace();
        word->started = true;
        const bool quoted = k > 0 && rest.opens[k - 1] == Open::DoubleQuote;
        word->word = ShellWord{"$()", true, true, !quoted, quoted};
        continue;
      }
      outer_opens_.assign(rest.opens.begin(), outer);
      outer_heads_ = outer_heads(heads);
      outer_heads_.push_back(command_head_of(command));
      if (!word) word.emplace();
      if (rest.opens[k] == Open::DoubleQuote) read_double_rest(*word);
      else read_parameter_braces(k > 0 && rest.opens[k - 1] == Open::DoubleQuote);
    }
    outer_opens_.clear();
    outer_heads_.clear();
    read_list(false, std::move(command), word ? std::move(*word) : Word{});
  }

  // Commands up to the end of the text, or inside a substitution up to its
  // closing ")". `begun`: the command the text goes on with, and the word
  // it was reading.
  void read_list(bool in_substitution, SimpleCommand begun = {}, Word begun_word = {}) {
    SimpleCommand command = std::move(begun);
    Word w = std::move(begun_word);
    // The command this list is reading, for a stop at the bound inside a
    // substitution it holds.
    const Opened<const SimpleCommand*> listed(list_commands_, &command);
    int parens = 0;
    Conditional cond;
    CommandStart start;
    Lists lists{{out_.commands.size()}, {}};
    std::vector<std::size_t>& list_starts = lists.starts;
    for (const ShellWord& word : command.words) {
      start.reserved_words_only = start.reserved_words_only && !word.quoted_part && leads_a_command(word.text);
      start.assignments_only = start.assignments_only && is_assignment(word.text);
    }
    if (!command.redirects.empty()) start.reserved_words_only = false;
    auto end_command = [&] {
      finish_word(w, command, start);
      // What was read up to here costs the judgement's budget; past it the
      // rest of the text is left unread.
      charge_read(work_steps::kCommandRead + work_steps::kWordRead * (command.words.size() + command.redirects.size()));
      if (!command.words.empty() || !command.redirects.empty()) {
        note_compound_words(command, lists);
        // A function's name is followed by its body, or is none.
        function_head_.reset();
        words_ += command.words.size() + command.redirects.size();
        out_.commands.push_back(std::move(command));
        // The here-documents this command opened feed it.
        for (HereDocument& doc : pending_) {
          if (!doc.fed && doc.depth == depth_) doc.fed = out_.commands.size() - 1;
        }
      }
      command = SimpleCommand{};
      start = CommandStart{};
    };
    while (i_ < s_.size()) {
      // The first word of a command right after "&&": it runs only when
      // the command before succeeded. A subshell after it does not count.
      if (and_after_) {
        const char c = s_[i_];
        if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')') {
          and_after_.reset();
        } else if (!is_blank(c) && c != '\n' && c != '#' && (c != '\\' || at(1) != '\n')) {
          if (command.words.empty() && command.redirects.empty() && !w.started) command.after_success_of = and_after_;
          and_after_.reset();
        }
      }
      // Past the bounds the rest of the line is left unread; past the
      // judgement's budget, for good.
      if (out_of_work_) {
        out_.unread = true;
        i_ = s_.size();
        return;
      }
      if (out_.commands.size() >= kMaxLineCommands ||
          words_ + command.words.size() + command.redirects.size() > kMaxLineWords) {
        out_.unread = true;
        // A reading that goes on past here pays for what this one read.
        charge_read(work_steps::kCommandRead + work_steps::kWordRead * (command.words.size() + command.redirects.size()));
        if (line_text_ && !out_.rest) note_rest(command);
        i_ = s_.size();
        return;
      }
      const char c = s_[i_];
      if (cond.open && read_conditional_part(w, command, cond, start)) continue;
      if (c == '\\' && at(1) == '\n') {
        i_ += 2;
      } else if (is_blank(c)) {
        finish_in(w, command, cond, start);
        ++i_;
      } else if (c == '\n') {
        finish_in(w, command, cond, start);
        // A line feed right after "[[" is passed over.
        if (cond.open) {
          ++i_;
          continue;
        }
        end_command();
        list_starts.back() = out_.commands.size();
        ++i_;
        skip_here_documents();
      } else if (c == '#' && !w.started && !cautious_) {
        out_.comment = true;
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '<' || c == '>' || (c == '&' && at(1) == '>')) {
        read_redirect(w, command, start);
      } else if (c == '(' && compound_assignment(w, command, start)) {
        read_array_elements(w);
      } else if (c == '(' && at(1) == '(' && !w.started && command.redirects.empty() && start.reserved_words_only &&
                 read_arithmetic(command)) {
        start.reserved_words_only = false;
        start.assignments_only = false;
      } else if (c == '(') {
        // "a | (sh)": the subshell's first command reads the pipe.
        const bool piped = command.piped && command.words.empty() && command.redirects.empty() && !w.started;
        const std::size_t ended = out_.commands.size();
        end_command();
        const SimpleCommand* before = out_.commands.size() > ended ? &out_.commands.back() : nullptr;
        out_.grouping = true;
        // "NAME ()" or "function NAME ()": the compound command after it is
        // the function's body.
        if (const auto name = before ? function_name(*before) : std::nullopt; name && empty_parentheses_follow()) {
          function_head_ = *name;
          continue;
        }
        // "coproc ( … )", "coproc NAME ( … )": the subshell runs in the background.
        const bool coproc = before != nullptr && is_coproc_head(*before);
        command.piped = piped;
        ++parens;
        lists.open(out_.commands.size(), coproc, std::exchange(function_head_, std::nullopt));
        ++i_;
      } else if (c == ')') {
        end_command();
        ++i_;
        if (parens > 0) {
          --parens;
          lists.close(out_);
        } else if (in_substitution) {
          return;
        }
      } else if (c == '|' && at(1) != '|') {
        // "|" and "|&": the next command reads what this one writes.
        end_command();
        command.piped = true;
        i_ += at(1) == '&' ? 2 : 1;
      } else if (c == '|') {
        end_command();
        i_ += 2;
      } else if (c == '&' && at(1) == '&') {
        // "a && b": b follows a, when a is a command of this list.
        const bool follows = w.started || !command.words.empty() || !command.redirects.empty();
        end_command();
        if (follows && !out_.commands.empty()) and_after_ = out_.commands.size() - 1;
        i_ += 2;
      } else if (c == ';' || c == '&') {
        end_command();
        if (c == '&') {
          for (std::size_t k = list_starts.back(); k < out_.commands.size(); ++k) out_.commands[k].background = true;
        }
        list_starts.back() = out_.commands.size();
        ++i_;
      } else {
        read_word_part(w);
      }
    }
    end_command();
    if (in_substitution) out_.complete = false;
  }

 private:
  char at(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  // At "(": the word so far is "NAME=" or "NAME+=", unquoted, where an
  // assignment stands (a command of assignments so far, or one of
  // declare, typeset, local, readonly and export): an array's elements
  // follow ("A=(-f x)"), not a subshell.
  static bool compound_assignment(const Word& w, const SimpleCommand& command, const CommandStart& start) {
    if (!w.started || w.quoted || w.word.expands || !w.word.text.ends_with('=')) return false;
    std::string_view name = std::string_view(w.word.text).substr(0, w.word.text.size() - 1);
    if (name.ends_with('+')) name.remove_suffix(1);
    if (!is_plain_name(name)) return false;
    if (start.assignments_only) return true;
    if (command.words.empty()) return false;
    const std::string_view first = command.words.front().text;
    return first == "declare" || first == "typeset" || first == "local" || first == "readonly" || first == "export";
  }

  // An array's elements, from its "(" to its ")", each read as a word
  // (what substitutions they hold is read as commands), added to the
  // assignment word as "(a b)". Its value is none the reading follows: the
  // word is unknown.
  void read_array_elements(Word& w) {
    ++i_;
    std::string list;
    bool closed = false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ')') {
        ++i_;
        closed = true;
        break;
      }
      if (is_blank(c) || c == '\n') {
        ++i_;
        continue;
      }
      Word element;
      while (i_ < s_.size() && !is_blank(s_[i_]) && s_[i_] != '\n' && s_[i_] != ')') read_word_part(element);
      if (!list.empty()) list += ' ';
      // An element only running tells, or one holding a blank, is kept so
      // (the array's readers leave it unknown).
      if (element.word.expands || element.word.unknown || element.word.text.find_first_of(" \t\n") != std::string::npos)
        list += '$';
      list += element.word.text;
    }
    if (!closed) out_.complete = false;
    ((w.word.text += '(') += list) += ')';
    w.word.unknown = true;
  }

  // Charges the judgement's budget for the text read since the last
  // charge and `steps` more; once it is spent, the reading stops.
  void charge_read(std::uint64_t steps) {
    const std::size_t upto = std::min(i_, s_.size());
    if (upto > charged_) steps += work_steps::kByteRead * (upto - charged_);
    charged_ = std::max(charged_, upto);
    if (!tivra_base::spend_work(steps)) out_of_work_ = true;
  }

  // "(( … ))" where a command begins, with a plain expression (see
  // `SimpleCommand::arithmetic`): its words added to `command`, and true.
  // False, reading nothing, for any other.
  bool read_arithmetic(SimpleCommand& command) {
    std::vector<ShellWord> words{ShellWord{"(("}};
    std::string operators;
    auto end_operators = [&] {
      if (!operators.empty()) words.push_back(ShellWord{std::exchange(operators, std::string())});
    };
    int parens = 0;
    for (std::size_t k = i_ + 2; k < s_.size();) {
      const char c = s_[k];
      if (c == ')' && parens == 0) {
        if (k + 1 >= s_.size() || s_[k + 1] != ')') return false;
        end_operators();
        words.push_back(ShellWord{"))"});
        for (ShellWord& word : words) command.words.push_back(std::move(word));
        command.arithmetic = true;
        i_ = k + 2;
        return true;
      }
      if (c == '(' || c == ')') {
        parens += c == '(' ? 1 : -1;
        end_operators();
        words.push_back(ShellWord{std::string(1, c)});
        ++k;
      } else if (is_blank(c)) {
        end_operators();
        ++k;
      } else if (is_name_char(c)) {
        // A name, or a number in any base ("0x1f", "2#101").
        end_operators();
        const std::size_t begin = k;
        while (k < s_.size() && (is_name_char(s_[k]) || (is_digit(s_[begin]) && (s_[k] == '#' || s_[k] == '@')))) ++k;
        words.push_back(ShellWord{std::string(s_.substr(begin, k - begin))});
      } else if (c == '$') {
        // A parameter: a variable's name, or one the shell keeps itself.
        end_operators();
        const std::size_t begin = k++;
        if (k < s_.size() && is_name_start(s_[k])) {
          while (k < s_.size() && is_name_char(s_[k])) ++k;
        } else if (k < s_.size() && std::string_view("?#$!").find(s_[k]) != std::string_view::npos) {
          ++k;
        } else {
          return false;
        }
        ShellWord parameter{std::string(s_.substr(begin, k - begin)), true};
        parameter.unknown = !is_name_start(parameter.text[1]);
        words.push_back(std::move(parameter));
      } else if (std::string_view("+-*/%<>=!&|^~?:,").find(c) != std::string_view::npos) {
        operators.push_back(c);
        ++k;
      } else {
        return false;
      }
    }
    return false;
  }

  // The reserved words a command ended with that open or close a compound
  // command, where a command begins ("{ a", "if a", "while a", "for x in
  // y", "case x in"; "}", "fi", "done", "esac"): each opening one starts a
  // list of its own, each closing one ends it. A word quoted is no
  // reserved word. A compound command after "coproc" (and the name it may
  // give it) runs in the background as a whole ("coproc C { a; b; }"),
  // and "function NAME" leads a function's body.
  void note_compound_words(const SimpleCommand& command, Lists& lists) {
    static const NameList opening{"{", "if", "while", "until", "for", "select", "case"};
    static const NameList closing{"}", "fi", "done", "esac"};
    bool coproc = false;
    for (std::size_t k = 0; k < command.words.size(); ++k) {
      const ShellWord& word = command.words[k];
      if (word.quoted_part) break;
      if (k == 0 && (word.text == "coproc" || word.text == "function")) {
        coproc = word.text == "coproc";
        // The name after it, when a compound command follows.
        if (k + 2 < command.words.size() && !command.words[k + 1].quoted_part &&
            !opening.contains(command.words[k + 1].text) && opening.contains(command.words[k + 2].text)) {
          ++k;
          if (!coproc) function_head_ = command.words[k].text;
        }
        continue;
      }
      if (opening.contains(word.text)) {
        lists.open(lists.starts.back(), coproc, std::exchange(function_head_, std::nullopt));
      } else if (closing.contains(word.text)) {
        lists.close(out_);
      } else if (!leads_a_command(word.text)) {
        break;
      }
      coproc = false;
      if (word.text == "for" || word.text == "select" || word.text == "case") break;
    }
  }

  // At "(": a ")" after nothing but blanks, both passed over.
  bool empty_parentheses_follow() {
    std::size_t k = i_ + 1;
    while (k < s_.size() && is_blank(s_[k])) ++k;
    if (k >= s_.size() || s_[k] != ')') return false;
    i_ = k + 1;
    return true;
  }

  // The name a command defines a function by, when it is "NAME" or
  // "function NAME" alone, unquoted.
  static std::optional<std::string> function_name(const SimpleCommand& c) {
    if (!c.redirects.empty() || c.words.empty() || c.words.size() > 2) return std::nullopt;
    if (c.words.size() == 2 && (c.words.front().text != "function" || c.words.front().quoted_part)) return std::nullopt;
    const ShellWord& name = c.words.back();
    if (name.quoted_part || name.expands || leads_a_command(name.text) || is_assignment(name.text)) return std::nullopt;
    return name.text;
  }

  // "coproc" alone or with the name it gives what follows, unquoted.
  static bool is_coproc_head(const SimpleCommand& c) {
    return (c.words.size() == 1 || c.words.size() == 2) && c.redirects.empty() && c.words.front().text == "coproc" &&
           std::none_of(c.words.begin(), c.words.end(), [](const ShellWord& w) { return w.quoted_part; });
  }

  // Where the reading stops at its bound, inside `command` (empty when
  // between commands), and what the rest of the line goes on with.
  void note_rest(const SimpleCommand& command) {
    ReadingRest rest;
    rest.at = i_;
    if (!command.words.empty() || !command.redirects.empty()) rest.command_head = command_head_of(command);
    // What it stopped inside, and the commands of the lists around it.
    rest.opens = outer_opens_;
    rest.opens.insert(rest.opens.end(), opens_.begin(), opens_.end());
    rest.enclosing_heads = outer_heads_;
    for (std::size_t k = 0; k + 1 < list_commands_.size(); ++k)
      rest.enclosing_heads.push_back(command_head_of(*list_commands_[k]));
    for (const HereDocument& doc : pending_) rest.here_documents.push_back({doc.delimiter, doc.strip_tabs, doc.expands});
    out_.rest = std::move(rest);
  }

  // Ends the word being read, noting where a conditional command opens
  // and closes: at "[[" unquoted where a command begins (`start`), and at
  // "]]" unquoted inside one.
  void finish_in(Word& w, SimpleCommand& command, Conditional& cond, CommandStart& start) {
    if (!w.started) return;
    const bool plain = !w.quoted;
    const bool opens = !cond.open && start.reserved_words_only && plain && w.word.text == "[[";
    const bool closes = cond.open && plain && w.word.text == "]]";
    const bool regex_next = cond.open && plain && w.word.text == "=~";
    const bool negation = cond.open && plain && w.word.text == "!";
    finish_word(w, command, start);
    if (closes) {
      cond = Conditional{};
    } else if (opens || cond.open) {
      cond = Conditional{true, opens || negation, regex_next, 0};
    }
  }

  // What "[[ … ]]" reads otherwise than a command does, at the character
  // being read: false when the character is read as anywhere else (a
  // word's part, a blank, a redirect bash refuses there), or ends the
  // conditional command (";", "&" or "|" alone, or a line feed where bash
  // expects a term: both errors to bash, the rest read as it would be).
  bool read_conditional_part(Word& w, SimpleCommand& command, Conditional& cond, CommandStart& start) {
    const char c = s_[i_];
    if (c == '\\' && at(1) == '\n') return false;
    if (cond.regex && (cond.regex_parens > 0 || c == '(' || c == '|')) {
      if (c == '(') ++cond.regex_parens;
      if (c == ')') --cond.regex_parens;
      if (is_blank(c) || c == '\n' || is_operator(c)) {
        w.started = true;
        w.word.text += c;
        ++i_;
      } else {
        read_word_part(w);
      }
      return true;
    }
    if (c == '\n') {
      finish_in(w, command, cond, start);
      if (cond.open && cond.term_start) {
        ++i_;
        return true;
      }
      cond = Conditional{};
      return false;
    }
    const bool doubled = (c == '&' || c == '|') && at(1) == c;
    const bool comparison = (c == '<' || c == '>') && std::string_view("<>&|(").find(at(1)) == std::string_view::npos;
    if (!doubled && !comparison && c != '(' && c != ')') {
      if (c == ';' || c == '&' || c == '|') {
        finish_in(w, command, cond, start);
        cond = Conditional{};
      }
      return false;
    }
    finish_in(w, command, cond, start);
    // "]]" just closed it: what follows is the shell's own again ("]]>f").
    if (!cond.open) return false;
    // No term begins with ")": the "[[" was a pattern of a case ("a) …;;
    // [[ ) rm …", where the command follows the ")"), or bash refuses the
    // line. Either way the ")" is the shell's own.
    if (c == ')' && cond.term_start) {
      cond = Conditional{};
      return false;
    }
    const std::size_t length = doubled ? 2 : 1;
    command.words.push_back(ShellWord{std::string(s_.substr(i_, length))});
    cond.term_start = doubled || c == '(';
    i_ += length;
    return true;
  }

  // One piece of a word: a quoted string, an escape, an expansion or a
  // plain character.
  void read_word_part(Word& w) {
    const char c = s_[i_];
    w.started = true;
    switch (c) {
      case '\\':
        if (i_ + 1 >= s_.size()) {
          out_.complete = false;
          ++i_;
          return;
        }
        w.word.text += s_[i_ + 1];
        w.quoted = true;
        i_ += 2;
        return;
      case '\'':
        read_single(w);
        return;
      case '"':
        read_double(w);
        return;
      case '`':
        read_backtick(w, false);
        return;
      case '$':
        read_dollar(w, false);
        return;
      case '*':
      case '?':
      case '[':
        w.word.expands = true;
        w.glob_at.push_back(w.word.text.size());
        break;
      case ']':
        w.glob_at.push_back(w.word.text.size());
        break;
      case '!':
      case '^':
      case '-':
        w.set_marks_at.push_back(w.word.text.size());
        break;
      case '{':
      case '}':
        w.brace = true;
        w.marks.push_back(BraceMark{w.word.text.size(), c});
        break;
      case ',':
        if (w.brace) w.marks.push_back(BraceMark{w.word.text.size(), c});
        break;
      default:
        break;
    }
    w.word.text += c;
    ++i_;
  }

  void read_single(Word& w) {
    w.started = w.quoted = true;
    const std::size_t close = s_.find('\'', i_ + 1);
    if (close == std::string_view::npos) {
      w.word.text += s_.substr(i_ + 1);
      out_.complete = false;
      i_ = s_.size();
      return;
    }
    w.word.text += s_.substr(i_ + 1, close - i_ - 1);
    i_ = close + 1;
  }

  void read_double(Word& w) {
    ++i_;
    read_double_rest(w);
  }

  // A double-quoted string after its opening quote, up to its closing one.
  void read_double_rest(Word& w) {
    const Opened<ReadingRest::Open> open(opens_, ReadingRest::Open::DoubleQuote);
    w.started = w.quoted = true;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '\\' && i_ + 1 < s_.size()) {
        const char d = s_[i_ + 1];
        if (d == '\n') {
          i_ += 2;
          continue;
        }
        if (d == '$' || d == '`' || d == '"' || d == '\\') {
          w.word.text += d;
          i_ += 2;
          continue;
        }
        w.word.text += c;
        ++i_;
        continue;
      }
      if (c == '$') {
        read_dollar(w, true);
        continue;
      }
      if (c == '`') {
        read_backtick(w, true);
        continue;
      }
      w.word.text += c;
      ++i_;
    }
    out_.complete = false;
  }

  void read_dollar(Word& w, bool in_double) {
    w.started = true;
    const std::size_t start = i_;
    const char d = at(1);
    if (d == '(') {
      // "$(…)", and "$((…))" read the same way: it may hold substitutions.
      i_ += 2;
      out_.substitution = true;
      {
        const Opened<ReadingRest::Open> open(opens_, ReadingRest::Open::Substitution);
        nested([&] { read_list(true); });
      }
      w.word.unknown = true;
    } else if (d == '{') {
      i_ += 2;
      nested([&] { read_parameter_braces(in_double); });
      // Only "${NAME}" is a plain parameter; an operator, an index, a length
      // or an indirection gives a value only the running shell knows.
      const std::string_view inside = s_.substr(start + 2, i_ > start + 3 ? i_ - start - 3 : 0);
      const bool closed = i_ > start + 2 && s_[i_ - 1] == '}';
      if (!closed || !is_plain_name(inside) || inside == "_") w.word.unknown = true;
    } else if (d == '\'' && !in_double) {
      i_ += 2;
      read_ansi_c(w);
      return;
    } else if (d == '"' && !in_double) {
      ++i_;  // "$"…"" is a translated string, quoted like "…"
      read_double(w);
      return;
    } else if (is_name_start(d)) {
      i_ += 2;
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
      // "$_" is the last word of the command before: the shell's own.
      if (i_ == start + 2 && d == '_') w.word.unknown = true;
    } else if (is_digit(d) || is_special_parameter(d)) {
      i_ += 2;
      w.word.unknown = true;
    } else {
      // "$[…]" is the old spelling of arithmetic.
      if (d == '[') w.word.unknown = true;
      w.word.text += '$';
      ++i_;
      return;
    }
    w.word.expands = true;
    // Unquoted, whatever its form, its value is split and matched as a glob.
    if (!in_double) w.word.splits = true;
    w.word.text += s_.substr(start, i_ - start);
  }

  // "${…}" after its opening: skipped up to the matching "}", reading the
  // substitutions it holds.
  void read_parameter_braces(bool in_double) {
    const Opened<ReadingRest::Open> open(opens_, ReadingRest::Open::Braces);
    Word scratch;
    int depth = 1;
    while (i_ < s_.size() && depth > 0) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ = std::min(i_ + 2, s_.size());
      } else if (c == '{') {
        ++depth;
        ++i_;
      } else if (c == '}') {
        --depth;
        ++i_;
      } else if (c == '\'' && !in_double) {
        read_single(scratch);
      } else if (c == '"') {
        read_double(scratch);
      } else if (c == '$') {
        read_dollar(scratch, in_double);
      } else if (c == '`') {
        read_backtick(scratch, in_double);
      } else {
        ++i_;
      }
    }
    if (depth > 0) out_.complete = false;
  }

  // "$'…'" after its opening quote: the backslash escapes of ANSI C.
  void read_ansi_c(Word& w) {
    w.quoted = true;
    std::string& text = w.word.text;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\'') {
        ++i_;
        return;
      }
      if (c != '\\' || i_ + 1 >= s_.size()) {
        text += c;
        ++i_;
        continue;
      }
      const char d = s_[i_ + 1];
      i_ += 2;
      switch (d) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'a': text += '\a'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'v': text += '\v'; break;
        case 'e':
        case 'E': text += '\x1b'; break;
        case 'c':
          if (i_ < s_.size()) text += static_cast<char>(s_[i_++] & 0x1f);
          break;
        case 'x': text += static_cast<char>(read_number(16, 2)); break;
        case 'u': tivra_base::utf8::append_code_point(text, read_number(16, 4)); break;
        case 'U': tivra_base::utf8::append_code_point(text, read_number(16, 8)); break;
        default:
          if (d >= '0' && d <= '7') {
            --i_;
            text += static_cast<char>(read_number(8, 3));
          } else if (d == '\\' || d == '\'' || d == '"' || d == '?') {
            text += d;
          } else {
            text += '\\';
            text += d;
          }
      }
    }
    out_.complete = false;
  }

  char32_t read_number(int base, int max_digits) {
    std::uint32_t value = 0;
    for (int k = 0; k < max_digits && i_ < s_.size(); ++k) {
      const int v = hex_value(s_[i_]);
      if (v < 0 || v >= base) break;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(v);
      ++i_;
    }
    return value > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(value);
  }

  void read_backtick(Word& w, bool in_double) {
    w.started = true;
    w.word.expands = true;
    w.word.unknown = true;
    if (!in_double) w.word.splits = true;
    out_.substitution = true;
    const std::size_t start = i_;
    ++i_;
    std::string inner;
    bool closed = false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size() && (s_[i_ + 1] == '$' || s_[i_ + 1] == '`' || s_[i_ + 1] == '\\')) {
        inner += s_[i_ + 1];
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == '`') {
        closed = true;
        break;
      }
      inner += c;
    }
    if (!closed) out_.complete = false;
    w.word.text += s_.substr(start, i_ - start);
    if (depth_ + 1 > kMaxDepth) {
      out_.complete = false;
      out_.unread = true;
      return;
    }
    Reader(inner, out_, words_, depth_ + 1, cautious_ ? ShellReading::Cautious : ShellReading::AsRun).read_list(false);
  }

  // One level deeper, unless that passes the bound: then the rest of the
  // text stays unread.
  template <class Read>
  void nested(Read read) {
    if (depth_ + 1 > kMaxDepth) {
      out_.complete = false;
      out_.unread = true;
      i_ = s_.size();
      return;
    }
    ++depth_;
    read();
    --depth_;
  }

  // One redirect: a descriptor number written right before it belongs to it.
  void read_redirect(Word& w, SimpleCommand& command, CommandStart& start) {
    const std::string& before = w.word.text;
    const bool descriptor = w.started && !w.quoted && !w.word.expands &&
                            (all_digits(before) || (before.size() > 2 && before.front() == '{' && before.back() == '}'));
    if (descriptor) {
      w = Word{};
    } else {
      finish_word(w, command, start);
    }
    start.reserved_words_only = false;
    const char c = s_[i_];
    if ((c == '<' || c == '>') && at(1) == '(') {
      // A process substitution: a command whose output or input is a file name.
      i_ += 2;
      out_.substitution = true;
      {
        const Opened<ReadingRest::Open> open(opens_, ReadingRest::Open::Substitution);
        nested([&] { read_list(true); });
      }
      Word name;
      name.started = true;
      name.word = ShellWord{std::string(kSubstitutedFile), true};
      finish_word(name, command, start);
      return;
    }
    bool writes = false, duplicates = false, here_document = false, strip_tabs = false, here_string = false;
    if (c == '&') {  // "&>" and "&>>"
      i_ += at(2) == '>' ? 3 : 2;
      writes = true;
    } else if (c == '>') {
      writes = true;
      ++i_;
      if (at(0) == '>' || at(0) == '|') {
        ++i_;
      } else if (at(0) == '&') {
        ++i_;
        duplicates = true;
      }
    } else {
      ++i_;
      if (at(0) == '<') {
        ++i_;
        if (at(0) == '<') {
          ++i_;  // a here-string: its word is read like any other
          here_string = true;
        } else {
          here_document = true;
          if (at(0) == '-') {
            ++i_;
            strip_tabs = true;
          }
        }
      } else if (at(0) == '&') {
        ++i_;
        duplicates = true;
      } else if (at(0) == '>') {
        ++i_;
        writes = true;
      }
    }
    skip_blanks_and_continuations();
    Word target;
    while (i_ < s_.size() && !is_blank(s_[i_]) && s_[i_] != '\n' && !is_operator(s_[i_])) {
      if (s_[i_] == '\\' && at(1) == '\n') {
        i_ += 2;
      } else {
        read_word_part(target);
      }
    }
    const std::string& t = target.word.text;
    if (here_document) {
      out_.redirect = out_.here_document = true;
      pending_.push_back(HereDocument{t, strip_tabs, !target.quoted, depth_, std::nullopt});
      return;
    }
    if (duplicates && !target.word.expands && (t == "-" || all_digits(t))) return;
    // A here-string's word is not matched against file names; a redirect's
    // file is.
    if (!here_string && !target.glob_at.empty()) note_glob(target);
    const bool harmless_file = !target.word.expands && (t == "/dev/null" || t == "/dev/stdout" || t == "/dev/stderr");
    if (writes && !harmless_file) out_.redirect = true;
    if (!target.started) return;
    target.word.quoted_part = target.quoted;
    if (here_string) {
      target.word.splits = false;
      command.input.push_back(target.word.text);
    }
    if (writes) command.written.push_back(command.redirects.size());
    if (!target.glob.empty()) command.globs.push_back({true, command.redirects.size(), std::move(target.glob)});
    command.redirects.push_back(std::move(target.word));
  }

  void skip_blanks_and_continuations() {
    while (i_ < s_.size() && (is_blank(s_[i_]) || (s_[i_] == '\\' && at(1) == '\n'))) i_ += is_blank(s_[i_]) ? 1 : 2;
  }

  // After a line feed: the bodies of the here-documents opened on that
  // line, data to the command but for the substitutions of a body whose
  // delimiter is unquoted. A cautious reading reads the bodies on as lines
  // of commands.
  void skip_here_documents() {
    if (cautious_) {
      pending_.clear();
      return;
    }
    for (const HereDocument& doc : pending_) {
      const std::size_t body = i_;
      std::size_t body_end = s_.size();
      while (i_ < s_.size()) {
        std::size_t eol = s_.find('\n', i_);
        if (eol == std::string_view::npos) eol = s_.size();
        std::string_view line = s_.substr(i_, eol - i_);
        const std::size_t line_start = i_;
        i_ = std::min(eol + 1, s_.size());
        if (doc.strip_tabs)
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        if (line == doc.delimiter) {
          body_end = line_start;
          break;
        }
      }
      if (doc.fed) out_.commands[*doc.fed].input.emplace_back(s_.substr(body, body_end - body));
      if (doc.expands) Reader(s_.substr(body, body_end - body), out_, words_, depth_, ShellReading::AsRun).read_body();
    }
    pending_.clear();
  }

  // The body of a here-document with an unquoted delimiter: text as inside
  // double quotes, without the quotes.
  void read_body() {
    Word scratch;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ = std::min(i_ + 2, s_.size());
      } else if (c == '$') {
        read_dollar(scratch, true);
      } else if (c == '`') {
        read_backtick(scratch, true);
      } else {
        ++i_;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  ShellLine& out_;
  std::size_t& words_;
  int depth_;
  bool cautious_;
  bool line_text_;
  // How far the text has been charged to the judgement's budget, and
  // whether that budget ran out.
  std::size_t charged_ = 0;
  bool out_of_work_ = false;
  // What the reading is inside (substitutions, quotes, "${…}") and the
  // command of each list being read, innermost last; and, for the rest of
  // a line, what a reading before it stopped inside that this one has not
  // yet read to its end (`resume`).
  std::vector<ReadingRest::Open> opens_;
  std::vector<const SimpleCommand*> list_commands_;
  std::vector<ReadingRest::Open> outer_opens_;
  std::vector<SimpleCommand> outer_heads_;
  std::vector<HereDocument> pending_;
  // A function's name read, whose body the next compound command is.
  std::optional<std::string> function_head_;
  // The command a "&&" just read follows, until the next command begins.
  std::optional<std::size_t> and_after_;
};

}  // namespace

bool is_glob_pattern(std::string_view pattern) {
  bool bracket = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '*' || c == '?') {
      return true;
    } else if (c == '[') {
      bracket = true;
    } else if (c == ']' && bracket) {
      return true;
    }
  }
  return false;
}

bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = word.substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  if (name.empty() || !is_name_start(name.front())) return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

ShellLine read_shell_line(std::string_view text, ShellReading reading) {
  ShellLine out;
  std::size_t words = 0;
  Reader(text, out, words, 0, reading, true).read_list(false);
  run_bodies_called_in_background(out);
  return out;
}

ShellLine read_shell_line_rest(std::string_view text, const ReadingRest& rest) {
  ShellLine out;
  std::size_t words = 0;
  Reader reader(text, out, words, 0, ShellReading::AsRun, true);
  reader.open_here_documents(rest.here_documents);
  reader.resume(rest);
  run_bodies_called_in_background(out);
  return out;
}

}  // namespace tivra_classifier
