// The commands of a line as the catastrophe rows read them, each as bash
// will run it: the program known by its place, the values the line gives
// its variables put in, the folder a "cd" of the line moved to placed
// before its relative paths, and the scripts it hands to a shell (with
// "-c", on standard input through a pipe, a here-string or a
// here-document, or through "sudo -s"; what at and batch are fed), the code an interpreter runs and
// the command ssh has the far side run, read as commands of their own.
#include "catastrophe_texts.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "command_words.hpp"
#include "piped_scripts.hpp"
#include "tivra_base/env.hpp"
#include "tivra_classifier/call_paths.hpp"
#include "tivra_classifier/patterns.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::patterns {

namespace {

// Scripts inside scripts are read no deeper than this; deeper, the line
// holds what no search read.
constexpr int kMaxScriptDepth = 4;
// The readings of one command with the values the line gives its
// variables: past this many, the line is the owner's to judge.
constexpr std::size_t kMaxValueReadings = 256;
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

// A word that only names the root folder ("//", "/.", "/./") as "/".
std::string root_as_slash(std::string word) {
  if (word.size() > 1 && word.front() == '/' && word.find_first_not_of("/.") == std::string::npos &&
      call_paths::lexically_normal(word) == "/")
    return "/";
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
};

std::string rows_text(const CommandWords& c) {
  std::string text;
  const auto& w = c.words;
  const std::size_t at = classifier::words::program_index(w);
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
        text += root_as_slash(word);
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
  for (std::size_t k = 0; k < c.redirects.size(); ++k) {
    const std::string& target = c.redirects[k];
    const bool writes = c.written[k];
    text += writes ? " > " : " < ";
    // A file read may be a here-string: data.
    if (!writes && holds_blank_or_quote(target)) text += "''";
    else append_quoted(text, root_as_slash(target));
  }
  return text;
}

// The program a command runs, by its place (after runners).
std::string_view program_of(const std::vector<std::string>& w) {
  const std::size_t at = classifier::words::program_index(w);
  return at < w.size() ? program_name(classifier::words::command_word(w[at])) : std::string_view();
}

bool any_program_sends(const std::vector<std::string>& w) {
  for (std::size_t p : classifier::words::program_chain(w)) {
    if (sends_requests(program_name(classifier::words::command_word(w[p])))) return true;
  }
  return false;
}

// The names the line may give a value to itself: each word of the line
// that is a name, or begins with one followed by "=" or "+=" ("d=x", "for
// d in", "read d", "export d=x"). What the line sets is not left empty.
void note_names_the_line_may_set(const ShellLine& line, std::unordered_set<std::string>& names) {
  for (const SimpleCommand& cmd : line.commands) {
    for (const ShellWord& word : cmd.words) {
      const std::string& t = word.text;
      std::size_t end = 0;
      while (end < t.size() && classifier::words::is_variable_name_char(t[end], end == 0)) ++end;
      if (end == 0) continue;
      if (end == t.size() || t[end] == '=' || (t[end] == '+' && end + 1 < t.size() && t[end + 1] == '='))
        names.insert(t.substr(0, end));
    }
  }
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

// The quoted strings of a program's code ('…', "…", `…`): what it hands a
// shell ("os.system('rm -rf /')", "do shell script \"…\"") is one of them.
std::vector<std::string> code_literals(std::string_view code) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char q = code[i];
    if (q != '\'' && q != '"' && q != '`') continue;
    std::size_t end = i + 1;
    while (end < code.size() && code[end] != q) end += (code[end] == '\\' && q != '\'') ? 2 : 1;
    if (end >= code.size()) break;
    out.emplace_back(code.substr(i + 1, end - i - 1));
    i = end;
  }
  return out;
}

bool is_short_option_with(std::string_view word, char letter) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(letter) != std::string_view::npos;
}

// What reading the line so far tells of a command about to run.
class CatastropheReader {
 public:
  CatastropheReader(std::optional<std::string> head_branch) : head_branch_(std::move(head_branch)) {}

  void read(std::string_view text, int depth) {
    if (depth > kMaxScriptDepth) {
      unread_ = true;
      return;
    }
    const ShellLine line = read_shell_line(text);
    note_names_the_line_may_set(line, line_names_);
    // What the line's printing commands so far write, for a shell that
    // reads its script from a pipe.
    PipedScripts printed;
    for (const SimpleCommand& cmd : line.commands) {
      CommandWords as_read;
      for (const ShellWord& word : cmd.words) as_read.words.push_back(word.text);
      for (std::size_t k = 0; k < cmd.redirects.size(); ++k) {
        as_read.redirects.push_back(cmd.redirects[k].text);
        as_read.written.push_back(std::find(cmd.written.begin(), cmd.written.end(), k) != cmd.written.end());
      }
      add_readings(cmd, as_read);
      const std::size_t at = classifier::words::program_index(as_read.words);
      const std::string_view program = program_of(as_read.words);
      read_handed_scripts(cmd, as_read.words, printed, depth);
      printed.note(cmd, program, std::span(as_read.words).subspan(std::min(at + 1, as_read.words.size())));
      read_code_literals(as_read.words, depth);
      follow_cd(as_read.words);
      note_values(cmd);
    }
  }

  CatastropheTexts take() {
    out_.unread = out_.unread || unread_;
    return std::move(out_);
  }

 private:
  void add_text(std::string text, bool sends) {
    if (!seen_.insert(text).second) return;
    out_.texts.push_back(std::move(text));
    out_.sends.push_back(sends);
  }

  // Every reading of the command the rows search: as written, with the
  // variables the process lacks empty, with each combination of the values
  // the line gave its variables, and each with the line's folder placed.
  void add_readings(const SimpleCommand& cmd, const CommandWords& as_read) {
    std::vector<CommandWords> readings{as_read};
    bool expands = false;
    for (const ShellWord& word : cmd.words) expands = expands || word.expands;
    for (const ShellWord& word : cmd.redirects) expands = expands || word.expands;
    if (expands) {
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
      if (missing) readings.push_back(std::move(empty));
      add_value_readings(cmd, as_read, readings);
    }
    for (CommandWords& reading : readings) {
      const bool sends = any_program_sends(reading.words);
      if (head_branch_ && !folder_moved_) name_head(reading.words);
      add_text(rows_text(reading), sends);
      add_wrapped_text(reading, sends);
      if (folder_) {
        place_folder(reading);
        add_text(rows_text(reading), sends);
      }
    }
  }

  // A program that runs the words after it as a command of its own
  // ("docker exec box rm -rf /", "watch rm …"): the rows read from the
  // first word that names a destructive program, once per command.
  void add_wrapped_text(const CommandWords& reading, bool sends) {
    const auto& w = reading.words;
    const std::size_t at = classifier::words::program_index(w);
    if (at >= w.size() || words_are_data(program_name(classifier::words::command_word(w[at])))) return;
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      const std::string_view name = program_name(w[k]);
      if (name != "rm" && name != "dd" && name != "diskutil" && !name.starts_with("mkfs") && !name.starts_with("newfs"))
        continue;
      CommandWords wrapped{{w.begin() + static_cast<std::ptrdiff_t>(k), w.end()}, reading.redirects, reading.written};
      add_text(rows_text(wrapped), sends);
      return;
    }
  }

  // A push of "HEAD" pushes the branch HEAD names.
  void name_head(std::vector<std::string>& w) const {
    if (program_of(w) != "git") return;
    for (std::string& word : w) {
      if (word == "HEAD" || word == "@") word = *head_branch_;
    }
  }

  // The command with the values the line set before it put in, for each
  // combination of them.
  void add_value_readings(const SimpleCommand& cmd, const CommandWords& as_read, std::vector<CommandWords>& readings) {
    std::vector<std::string> names;
    auto note_names = [&](const ShellWord& word) {
      if (!word.expands) return;
      for (auto p = next_named_parameter(word.text); p; p = next_named_parameter(word.text, p->end)) {
        if (p->plain && values_.contains(p->name) &&
            std::find(names.begin(), names.end(), p->name) == names.end())
          names.emplace_back(p->name);
      }
    };
    for (const ShellWord& word : cmd.words) note_names(word);
    for (const ShellWord& word : cmd.redirects) note_names(word);
    if (names.empty()) return;
    std::size_t combinations = 1;
    for (const std::string& name : names) {
      combinations *= values_.find(name)->second.size();
      if (combinations > kMaxValueReadings) {
        unread_ = true;
        return;
      }
    }
    for (std::size_t n = 0; n < combinations; ++n) {
      std::map<std::string, const std::string*, std::less<>> chosen;
      std::size_t rest = n;
      for (const std::string& name : names) {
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
      readings.push_back(std::move(reading));
    }
  }

  // The relative paths of the command, after the program, as the folder the
  // line moved to names them.
  void place_folder(CommandWords& c) const {
    auto place = [&](std::string& word) {
      if (word.empty() || word.starts_with("/") || word.starts_with("~") || word.starts_with("$") ||
          word.starts_with("-") || word.find('=') != std::string::npos)
        return;
      word = call_paths::lexically_normal(*folder_ + "/" + word);
    };
    const std::size_t at = classifier::words::program_index(c.words);
    for (std::size_t k = at + 1; k < c.words.size(); ++k) place(c.words[k]);
    for (std::size_t k = 0; k < c.redirects.size(); ++k) {
      if (c.written[k]) place(c.redirects[k]);
    }
  }

  // The scripts the command hands to a shell, read as commands.
  void read_handed_scripts(const SimpleCommand& cmd, const std::vector<std::string>& w,
                           PipedScripts& printed, int depth) {
    const auto chain = classifier::words::program_chain(w);
    if (chain.empty()) return;
    // "sudo -s COMMAND" and "sudo -i COMMAND" have the user's shell run
    // the command's words as a script. Only the first is read here: the
    // runners after it are words of that script, read with it, and reading
    // each again from here would grow with the power of their number.
    for (std::size_t c = 0; c + 1 < chain.size(); ++c) {
      if (program_name(classifier::words::command_word(w[chain[c]])) != "sudo") continue;
      bool shell = false;
      for (std::size_t k = chain[c] + 1; k < chain[c + 1]; ++k)
        shell = shell || is_short_option_with(w[k], 's') || is_short_option_with(w[k], 'i') || w[k] == "--shell" ||
                w[k] == "--login";
      if (!shell) continue;
      std::string script;
      for (std::size_t k = chain[c + 1]; k < w.size(); ++k) (script += w[k]) += ' ';
      read(script, depth + 1);
      break;
    }
    const std::size_t at = chain.back();
    const std::string_view program = program_name(classifier::words::command_word(w[at]));
    // ssh has the far side's shell run the words after the host.
    if (program == "ssh") {
      std::size_t k = at + 1;
      while (k < w.size() && w[k].size() > 1 && w[k].front() == '-' && w[k] != "--") {
        const std::string_view o = w[k];
        const auto value = o.find_first_of("BbcDEeFIiJLlmOoPpQRSWw", 1);
        k += value != std::string_view::npos && value + 1 == o.size() ? 2 : 1;
      }
      if (k < w.size() && w[k] == "--") ++k;
      std::string script;
      for (std::size_t j = k + 1; j < w.size(); ++j) (script += w[j]) += ' ';
      if (!script.empty()) read(script, depth + 1);
      return;
    }
    if (auto script = inner_script(std::span(w).subspan(at))) {
      read(*script, depth + 1);
      return;
    }
    // A shell (or su, or "sudo -s" alone) with no script of its own runs
    // what its standard input holds, and so do at and batch.
    const bool sudo_shell = program == "sudo" && std::any_of(w.begin() + static_cast<std::ptrdiff_t>(at) + 1, w.end(),
                                                             [](const std::string& o) {
                                                               return is_short_option_with(o, 's') ||
                                                                      is_short_option_with(o, 'i');
                                                             });
    const bool reads_input = sudo_shell || program == "su" || runs_its_input(std::span(w).subspan(at));
    if (!reads_input) return;
    for (const std::string& input : cmd.input) read(input, depth + 1);
    for (const std::string& text : printed.take_for(cmd, true)) read(text, depth + 1);
  }

  // The strings in code a program is given to run ("python3 -c '…'",
  // "perl -e '…'", "osascript -e '…'"), each read as a shell line.
  void read_code_literals(const std::vector<std::string>& w, int depth) {
    const std::size_t at = classifier::words::program_index(w);
    if (at >= w.size()) return;
    const std::string_view program = program_name(classifier::words::command_word(w[at]));
    // git's settings given with -c may be commands it has the shell run
    // (an alias's "!…", a pager, an editor, an ssh command).
    if (program == "git") {
      for (std::size_t k = at + 2; k < w.size(); ++k) {
        const auto eq = w[k].find('=');
        if (w[k - 1] != "-c" || eq == std::string::npos) continue;
        std::string_view value = std::string_view(w[k]).substr(eq + 1);
        if (value.starts_with("!")) value.remove_prefix(1);
        read(value, depth + 1);
      }
      return;
    }
    if (words_are_data(program) || hands_on_a_script(program)) return;
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      if (!holds_blank_or_quote(w[k]) || !preceding_token_is_exec_context(w[k - 1] + " ")) continue;
      for (const std::string& literal : code_literals(w[k])) read(literal, depth + 1);
    }
  }

  void follow_cd(const std::vector<std::string>& w) {
    const std::string_view program = program_of(w);
    if (program != "cd" && program != "pushd") return;
    folder_moved_ = true;
    const std::size_t at = classifier::words::program_index(w);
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
      folder_.reset();
    } else if (next.starts_with("/") || next.starts_with("~")) {
      folder_ = call_paths::lexically_normal(next);
      relative_moves_ = 0;
    } else if (folder_) {
      folder_ = call_paths::lexically_normal(*folder_ + "/" + next);
      ++relative_moves_;
    }
    if (folder_ && (folder_->size() > kMaxFolderLength || relative_moves_ > kMaxRelativeMoves)) folder_.reset();
  }

  // The values a command gives variables for the commands after it: a
  // command of assignments alone, declare, export, local, readonly and
  // typeset given them, and a for or select loop's variable, each word of
  // its list in turn. A value only running tells leaves the name's value
  // unknown.
  void note_values(const SimpleCommand& cmd) {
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
      if (values_.contains(word.text)) values_.erase(word.text);
    }
  }

  std::optional<std::string> head_branch_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::unordered_set<std::string> line_names_;
  std::optional<std::string> folder_;  // where the line's cd commands lead, when the text tells
  bool folder_moved_ = false;
  int relative_moves_ = 0;
  std::unordered_set<std::string> seen_;
  bool unread_ = false;
  CatastropheTexts out_;
};

}  // namespace

CatastropheTexts catastrophe_texts(std::string_view command, std::optional<std::string> head_branch) {
  CatastropheReader reader(std::move(head_branch));
  reader.read(command, 0);
  return reader.take();
}

}  // namespace tivra_classifier::patterns
