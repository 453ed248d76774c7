#include "shell_escapes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "command_words.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

namespace {

constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view trimmed(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
  while (!text.empty() && kBlanks.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The text's lines, each without its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto feed = text.find('\n');
    lines.push_back(text.substr(0, feed));
    if (feed == std::string_view::npos) return lines;
    text.remove_prefix(feed + 1);
  }
}

// The first word of `text` (up to a blank) and the rest after its blanks.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  text = trimmed(text);
  const auto end = std::min(text.find_first_of(kBlanks), text.size());
  return {text.substr(0, end), trimmed(text.substr(end))};
}

// `word` is `full` or an abbreviation of it at least `least` long.
bool abbreviates(std::string_view word, std::string_view full, std::size_t least) {
  return word.size() >= least && full.starts_with(word);
}

void add_script(std::string_view text, std::vector<HandedCommand>& out) {
  text = trimmed(text);
  if (text.empty()) return;
  HandedCommand h;
  h.script = std::string(text);
  out.push_back(std::move(h));
}

void add_unknown(std::vector<HandedCommand>& out) {
  HandedCommand h;
  h.script = std::string();
  h.unknown = true;
  out.push_back(std::move(h));
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// sqlite3's and duckdb's dot commands, one a line, each known by any
// prefix of two letters or more: ".shell" and ".system" have a shell run
// their words, and ".output", ".once", ".read" and ".import" run a
// command given as a file name after a "|". The shell's edit() function
// runs the editor its SQL names.
void add_dot_commands(std::string_view text, std::vector<HandedCommand>& out) {
  for (std::string_view line : lines_of(text)) {
    line = trimmed(line);
    if (!line.starts_with('.')) continue;
    const auto [dot, rest] = first_word(line.substr(1));
    const std::string name = tivra_base::utf8::ascii_lower(dot);
    if (abbreviates(name, "shell", 2) || abbreviates(name, "system", 2)) {
      add_script(rest, out);
      continue;
    }
    if (!abbreviates(name, "output", 2) && !abbreviates(name, "once", 2) && !abbreviates(name, "read", 2) &&
        !abbreviates(name, "import", 2))
      continue;
    // The shell splits a dot command's arguments at blanks, a quoted one
    // whole ("'|rm -rf ~'"): one that begins with "|" is the command. A
    // "|" in an argument not quoted runs the rest of the line, read so
    // whatever the shell makes of it.
    for (std::size_t k = 0; k < rest.size();) {
      const char quote = rest[k];
      if (quote == '\'' || quote == '"') {
        std::string argument;
        std::size_t end = k + 1;
        for (; end < rest.size() && rest[end] != quote; ++end) {
          if (quote == '"' && rest[end] == '\\' && end + 1 < rest.size()) ++end;
          argument.push_back(rest[end]);
        }
        if (argument.starts_with('|')) add_script(std::string_view(argument).substr(1), out);
        k = end + 1;
      } else if (kBlanks.find(quote) != std::string_view::npos) {
        ++k;
      } else {
        const std::size_t end = std::min(rest.find_first_of(kBlanks, k), rest.size());
        if (const auto pipe = rest.substr(k, end - k).find('|'); pipe != std::string_view::npos) {
          add_script(rest.substr(k + pipe + 1), out);
          break;
        }
        k = end;
      }
    }
  }
  const std::string lower = tivra_base::utf8::ascii_lower(text);
  if (lower.find("edit(") != std::string::npos) add_unknown(out);
}

// psql's meta-commands: "\!" has a shell run the rest of its line (up to
// a "\\"), "\o", "\g", "\gx" and "\w" send output to a command after a
// "|", and a copy from or to a PROGRAM runs one the reading leaves to the
// owner.
void add_psql_commands(std::string_view text, std::vector<HandedCommand>& out) {
  for (std::string_view line : lines_of(text)) {
    for (std::size_t at = line.find('\\'); at != std::string_view::npos; at = line.find('\\', at + 1)) {
      std::string_view rest = line.substr(at + 1);
      const auto stop = rest.find("\\\\");
      if (rest.starts_with('!')) {
        add_script(rest.substr(1, stop == std::string_view::npos ? stop : stop - 1), out);
        continue;
      }
      const auto [name, args] = first_word(rest.substr(0, stop));
      if (is_one_of(name, {"o", "out", "g", "gx", "w", "write"}) && args.starts_with('|')) add_script(args.substr(1), out);
    }
  }
  const std::string lower = tivra_base::utf8::ascii_lower(text);
  for (std::size_t at = lower.find("program"); at != std::string::npos; at = lower.find("program", at + 1)) {
    const std::string_view after = trimmed(std::string_view(lower).substr(at + 7));
    if (after.starts_with('\'') || after.starts_with('"')) {
      add_unknown(out);
      return;
    }
  }
}

// One gdb command: "shell" (by a prefix of three letters or more) and "!"
// have a shell run the rest, "pipe" and "|" the command after their
// delimiter, "run" and "start" have a shell expand their arguments, and
// "make" runs make; Python, Guile and compiled code are the owner's call.
void add_gdb_command(std::string_view command, std::vector<HandedCommand>& out) {
  command = trimmed(command);
  if (command.starts_with('!')) return add_script(command.substr(1), out);
  std::string_view name = first_word(command).first;
  std::string_view rest = first_word(command).second;
  if (command.starts_with('|')) {
    name = "|";
    rest = trimmed(command.substr(1));
  }
  if (abbreviates(name, "shell", 3)) return add_script(rest, out);
  if (name == "|" || name == "pipe") {
    const auto delimiter = rest.find('|');
    if (rest.starts_with("-d") || delimiter == std::string_view::npos) return add_unknown(out);
    return add_script(rest.substr(delimiter + 1), out);
  }
  if (is_one_of(name, {"r", "run", "start", "starti"}) && !rest.empty()) return add_script(": " + std::string(rest), out);
  if (name == "make") return add_script(command, out);
  if (is_one_of(name, {"python", "py", "python-interactive", "pi", "guile", "gu", "guile-repl", "gr", "compile",
                       "expression", "eval"}))
    add_unknown(out);
}

// vim's Ex commands that reach a shell, another language or a function
// that runs a program, by any abbreviation vim takes.
bool vim_word_runs(std::string_view word) {
  static constexpr std::array<std::string_view, 40> exact{
      "system",  "systemlist", "popen",    "jobstart", "job_start", "termopen", "term_start", "libcall",
      "libcallnr", "luaeval",  "pyeval",   "py3eval",  "pyxeval",   "perleval", "rubyeval",   "mzeval",
      "py",      "py3",        "pyx",      "pythonx",  "pyxdo",     "pyxfile",  "py3do",      "py3file",
      "pe",      "tcl",        "tcldo",    "tclfile",  "mz",        "mzfile",   "so",         "ru",
      "lua",     "luado",      "luafile",  "gr",       "lgr",       "grepa",    "lgrepa",     "lmak"};
  if (std::find(exact.begin(), exact.end(), word) != exact.end()) return true;
  struct Abbreviated {
    std::string_view full;
    std::size_t least;
  };
  static constexpr std::array<Abbreviated, 16> abbreviated{{{"shell", 2},   {"terminal", 3}, {"python", 2},
                                                            {"python3", 7}, {"pydo", 3},     {"pyfile", 3},
                                                            {"perl", 2},    {"perldo", 5},   {"ruby", 3},
                                                            {"rubydo", 5},  {"rubyfile", 5}, {"mzscheme", 3},
                                                            {"execute", 3}, {"normal", 4},   {"source", 2},
                                                            {"runtime", 4}}};
  for (const auto& [full, least] : abbreviated)
    if (abbreviates(word, full, least)) return true;
  return abbreviates(word, "make", 3) || abbreviates(word, "grep", 2) || abbreviates(word, "lgrep", 3) ||
         abbreviates(word, "grepadd", 5) || abbreviates(word, "lgrepadd", 6);
}

bool is_word_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An Ex command's text past its ":"s, blanks, range and the modifiers
// that run the command after them ("silent!", "keepalt" …).
std::string_view past_range_and_modifiers(std::string_view text) {
  while (true) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t:"), text.size()));
    std::size_t k = 0;
    while (k < text.size()) {
      if (text[k] == '\'' && k + 1 < text.size()) k += 2;
      else if (std::string_view("%.$,;+-0123456789 \t").find(text[k]) != std::string_view::npos) ++k;
      else break;
    }
    text.remove_prefix(k);
    std::size_t end = 0;
    while (end < text.size() && is_word_char(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    const bool modifier = abbreviates(word, "silent", 3) || abbreviates(word, "unsilent", 3) ||
                          abbreviates(word, "noautocmd", 3) || abbreviates(word, "keepalt", 5) ||
                          abbreviates(word, "keepmarks", 3) || abbreviates(word, "keepjumps", 5) ||
                          abbreviates(word, "keeppatterns", 5) || abbreviates(word, "lockmarks", 3) ||
                          abbreviates(word, "verbose", 4) || abbreviates(word, "sandbox", 3) ||
                          abbreviates(word, "confirm", 4) || abbreviates(word, "vertical", 4) ||
                          abbreviates(word, "topleft", 2) || abbreviates(word, "botright", 2) ||
                          abbreviates(word, "aboveleft", 3) || abbreviates(word, "belowright", 3) ||
                          abbreviates(word, "leftabove", 5) || abbreviates(word, "rightbelow", 6) ||
                          word == "tab" || abbreviates(word, "hide", 3) || abbreviates(word, "browse", 3);
    if (!modifier || word.empty()) return text;
    text.remove_prefix(end);
    if (text.starts_with('!')) text.remove_prefix(1);
  }
}

// One line of Ex commands (vim's and vi's "-c", "+", "--cmd", or a line
// an Ex-mode editor reads): a "!" command (after a range and modifiers,
// "%!sort", "silent !make") has a shell run the rest of the line, bars
// included, and so does ":read !" and ":write !". A command that reaches
// a shell another way, or a "!" read as neither that nor a command's own
// "!" ("q!", "w! x"), is the owner's call.
void add_ex_commands(std::string_view line, std::vector<HandedCommand>& out) {
  std::size_t from = 0;
  bool ran = false;
  while (from <= line.size()) {
    const std::string_view command = past_range_and_modifiers(line.substr(from));
    const std::size_t begin = line.size() - command.size();
    if (command.starts_with('!')) {
      add_script(line.substr(begin + 1), out);
      ran = true;
      break;
    }
    std::size_t end = 0;
    while (end < command.size() && is_word_char(command[end])) ++end;
    const std::string_view name = command.substr(0, end);
    const std::string_view after = command.substr(end);
    const std::string_view spaced = trimmed(after);
    if ((abbreviates(name, "read", 1) && spaced.starts_with('!')) ||
        (abbreviates(name, "write", 1) && !after.empty() && (after[0] == ' ' || after[0] == '\t') &&
         spaced.starts_with('!'))) {
      add_script(spaced.substr(1), out);
      ran = true;
      break;
    }
    const auto bar = line.find('|', begin);
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  std::string_view rest = ran ? std::string_view() : line;
  for (std::size_t k = 0; k < rest.size(); ++k) {
    if (rest[k] == '!') {
      const bool own = k > 0 && std::isalpha(static_cast<unsigned char>(rest[k - 1])) &&
                       (k + 1 == rest.size() || rest[k + 1] == ' ' || rest[k + 1] == '\t' || rest[k + 1] == '|');
      if (!own) return add_unknown(out);
      continue;
    }
    if (!is_word_char(rest[k]) || (k > 0 && is_word_char(rest[k - 1]))) continue;
    std::size_t end = k;
    while (end < rest.size() && is_word_char(rest[end])) ++end;
    if (vim_word_runs(tivra_base::utf8::ascii_lower(rest.substr(k, end - k)))) return add_unknown(out);
    k = end - 1;
  }
}

// less's commands given with "+" or "++": "!" has a shell run the rest,
// "|" and a mark letter pipe to the command after them; a search or a
// move runs nothing, anything else holding "!" or "|" is the owner's call.
void add_less_commands(std::string_view commands, std::vector<HandedCommand>& out) {
  if (commands.starts_with('!')) return add_script(commands.substr(1), out);
  if (commands.starts_with('|')) return add_script(commands.substr(std::min<std::size_t>(2, commands.size())), out);
  if (commands.starts_with('/') || commands.starts_with('?')) return;
  if (commands.find_first_of("!|") != std::string_view::npos) add_unknown(out);
}

// ed's commands, one a line: "!" has a shell run the rest, and so do
// "r", "w", "e" and "W" with a "!" file, after an address.
void add_ed_commands(std::string_view text, std::vector<HandedCommand>& out) {
  for (std::string_view line : lines_of(text)) {
    line.remove_prefix(std::min(line.find_first_not_of("0123456789,.$;+-^ \t"), line.size()));
    if (line.starts_with('!')) {
      add_script(line.substr(1), out);
    } else if (!line.empty() && std::string_view("rweEW").find(line[0]) != std::string_view::npos) {
      const std::string_view file = trimmed(line.substr(1));
      if (file.starts_with('!')) add_script(file.substr(1), out);
    }
  }
}

// ftp's commands, one a line: "!" has a shell run the rest, and a local
// file named from a "|" is a command its data goes through.
void add_ftp_commands(std::string_view text, std::vector<HandedCommand>& out) {
  for (std::string_view line : lines_of(text)) {
    line = trimmed(line);
    if (line.starts_with('!')) {
      add_script(line.substr(1), out);
      continue;
    }
    for (std::size_t k = line.find('|'); k != std::string_view::npos; k = line.find('|', k + 1)) {
      if (k == 0 || line[k - 1] == ' ' || line[k - 1] == '"' || line[k - 1] == '\'') {
        add_script(line.substr(k + 1), out);
        break;
      }
    }
  }
}

// Tcl's and expect's commands that run programs: "exec", expect's "spawn"
// and "system" (through a shell), and "open" of a "|" pipeline. Their
// words are read as a line; a command whose words Tcl substitutes or
// groups ("$", "[", "{", quotes), or that runs past the start of its own
// command, is the owner's call too.
void add_tcl_commands(std::string_view code, std::vector<HandedCommand>& out) {
  std::string_view rest = code;
  while (!rest.empty()) {
    const auto end = std::min(rest.find_first_of("\n;"), rest.size());
    const std::string_view command = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    for (std::size_t k = 0; k < command.size(); ++k) {
      if (!is_word_char(command[k]) || (k > 0 && is_word_char(command[k - 1]))) continue;
      std::size_t word_end = k;
      while (word_end < command.size() && is_word_char(command[word_end])) ++word_end;
      const std::string_view word = command.substr(k, word_end - k);
      const bool first = trimmed(command.substr(0, k)).empty();
      if (word == "open") {
        const auto pipe = command.find('|', word_end);
        if (pipe == std::string_view::npos) continue;
        add_script(command.substr(pipe + 1), out);
        add_unknown(out);
        break;
      }
      if (!is_one_of(word, {"exec", "spawn", "system"}) || (word_end < command.size() && !std::isspace(static_cast<unsigned char>(command[word_end]))))
        continue;
      std::string_view words = trimmed(command.substr(word_end));
      while (words.starts_with('-')) {
        const auto [option, after] = first_word(words);
        words = after;
        if (option == "--") break;
      }
      while (words.ends_with(']') || words.ends_with('}')) words = trimmed(words.substr(0, words.size() - 1));
      add_script(words, out);
      if (!first || words.find_first_of("$[]{}\"\\") != std::string_view::npos) add_unknown(out);
      break;
    }
  }
}

bool is_lldb(std::string_view name) {
  return name == "lldb" || (name.starts_with("lldb-") && name.find_first_not_of("0123456789.", 5) == std::string_view::npos);
}

// One lldb command, each word by any prefix lldb takes: "platform shell"
// and "shell" have a shell run the rest (after their own options),
// "process launch", "run" and "r" have a shell expand the program's
// arguments, an alias runs the command it names; Python ("script",
// "command script") and commands read from a file are the owner's call.
void add_lldb_command(std::string_view command, std::vector<HandedCommand>& out, int depth = 0) {
  const auto [name, rest] = first_word(command);
  auto shell_command = [&](std::string_view words) {
    // platform shell's options: -h/--host, -s/--shell and -t/--timeout
    // (with a value), and "--" before the command.
    while (words.starts_with('-')) {
      const auto [option, after] = first_word(words);
      words = after;
      if (option == "--") break;
      if (is_one_of(option, {"-s", "--shell", "-t", "--timeout"})) words = first_word(words).second;
    }
    add_script(words, out);
  };
  if (abbreviates(name, "platform", 3)) {
    const auto [sub, words] = first_word(rest);
    if (abbreviates(sub, "shell", 2)) shell_command(words);
    return;
  }
  if (abbreviates(name, "shell", 2)) return shell_command(rest);
  if (abbreviates(name, "script", 3)) return add_unknown(out);
  if (is_one_of(name, {"r", "run"}) && !rest.empty()) return add_script(": " + std::string(rest), out);
  if (abbreviates(name, "process", 3)) {
    const auto [sub, args] = first_word(rest);
    if (abbreviates(sub, "launch", 1) && !args.empty()) add_script(": " + std::string(args), out);
    return;
  }
  if (abbreviates(name, "command", 3)) {
    const auto [sub, args] = first_word(rest);
    if (abbreviates(sub, "script", 2) || abbreviates(sub, "source", 2) || abbreviates(sub, "regex", 3))
      return add_unknown(out);
    // "command alias NAME COMMAND …": what the alias runs.
    if (abbreviates(sub, "alias", 1) && depth < 4) add_lldb_command(first_word(args).second, out, depth + 1);
  }
}

bool is_vim(std::string_view name) {
  return is_one_of(name, {"vim", "vi", "nvim", "ex", "view", "vimdiff", "gvim", "gview", "gvimdiff", "evim", "rvim",
                          "rview", "vimx", "nvi", "nex", "nview"});
}

bool is_sqlite_shell(std::string_view name) {
  return is_one_of(name, {"sqlite3", "sqlite", "duckdb"});
}

bool is_tcl(std::string_view name) {
  return is_one_of(name, {"tclsh", "wish", "expect", "jimsh"}) ||
         (name.starts_with("tclsh") && name.find_first_not_of("0123456789.", 5) == std::string_view::npos);
}

// The value of option `k` of `w` when it is one of `names` ("-ex x",
// "--ex=x"), else nothing; `k` moves past a value taken from the next word.
std::optional<std::string_view> option_value(const std::vector<std::string>& w, std::size_t& k,
                                             std::initializer_list<std::string_view> names) {
  const std::string_view o = w[k];
  for (std::string_view name : names) {
    if (o == name && k + 1 < w.size()) return std::string_view(w[++k]);
    if (o.starts_with(name) && o.size() > name.size() && o[name.size()] == '=') return o.substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

std::vector<HandedCommand> escape_commands(const std::vector<std::string>& w, std::size_t at) {
  std::vector<HandedCommand> out;
  if (at >= w.size()) return out;
  const std::string_view name = program_name(command_word(w[at]));
  if (is_sqlite_shell(name)) {
    for (std::size_t k = at + 1; k < w.size(); ++k) add_dot_commands(w[k], out);
  } else if (name == "psql") {
    for (std::size_t k = at + 1; k < w.size(); ++k) add_psql_commands(w[k], out);
  } else if (name == "gdb" || name == "gdb-multiarch") {
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      const auto command = option_value(w, k, {"-ex", "--ex", "-eval-command", "--eval-command", "-iex", "--iex",
                                               "-init-eval-command", "--init-eval-command"});
      if (command) add_gdb_command(*command, out);
    }
  } else if (is_vim(name)) {
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      const std::string_view o = w[k];
      if (o == "--") break;
      if (const auto command = option_value(w, k, {"-c", "--cmd"})) add_ex_commands(*command, out);
      else if (o.starts_with("-c") && o.size() > 2) add_ex_commands(o.substr(2), out);
      else if (o.starts_with('+') && o.size() > 1) add_ex_commands(o.substr(1), out);
    }
  } else if (name == "less") {
    for (std::size_t k = at + 1; k < w.size() && w[k] != "--"; ++k) {
      const std::string_view o = w[k];
      if (o.starts_with('+')) add_less_commands(o.substr(o.starts_with("++") ? 2 : 1), out);
    }
  } else if (name == "man") {
    for (std::size_t k = at + 1; k < w.size() && w[k] != "--"; ++k) {
      const std::string_view o = w[k];
      if (const auto pager = option_value(w, k, {"-P", "--pager"})) add_script(*pager, out);
      else if (o.starts_with("--html=")) add_script(o.substr(7), out);
      else if (o.size() > 2 && o[0] == '-' && o[1] != '-' && (o[1] == 'P' || o[1] == 'H')) add_script(o.substr(2), out);
    }
  } else if (is_tcl(name)) {
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      if (const auto code = option_value(w, k, {"-c"})) add_tcl_commands(*code, out);
    }
  } else if (name == "ed") {
    // ed reads a file operand that begins with "!" as a command whose
    // output it edits.
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      const std::string_view o = w[k];
      if (o == "-p" || o == "--prompt") {
        ++k;
        continue;
      }
      if (o == "--") {
        if (k + 1 < w.size() && w[k + 1].starts_with('!')) add_script(std::string_view(w[k + 1]).substr(1), out);
        break;
      }
      if (o.starts_with('-') && o.size() > 1) continue;
      if (o.starts_with('!')) add_script(o.substr(1), out);
      break;
    }
  } else if (is_lldb(name)) {
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      const auto command = option_value(w, k, {"-o", "--one-line", "-O", "--one-line-before-file", "-k",
                                               "--one-line-on-crash"});
      if (command) add_lldb_command(*command, out);
    }
  } else if (name == "nix-shell") {
    for (std::size_t k = at + 1; k < w.size(); ++k) {
      if (const auto command = option_value(w, k, {"--run", "--command"})) add_script(*command, out);
    }
  } else if (name == "nix" && at + 1 < w.size() && (w[at + 1] == "develop" || w[at + 1] == "shell")) {
    for (std::size_t k = at + 2; k < w.size(); ++k) {
      if (w[k] != "-c" && w[k] != "--command") continue;
      if (k + 1 < w.size()) add_script(quoted_as_words(std::span(w).subspan(k + 1)), out);
      break;
    }
  }
  return out;
}

bool reads_escapes_from_input(const std::vector<std::string>& w, std::size_t at) {
  if (at >= w.size()) return false;
  const std::string_view name = program_name(command_word(w[at]));
  if (is_sqlite_shell(name) || is_tcl(name) || is_lldb(name) ||
      is_one_of(name, {"psql", "gdb", "gdb-multiarch", "ed", "red", "ftp", "ex", "nex"}))
    return true;
  // vim in Ex mode reads its commands from its input.
  return is_vim(name) && std::any_of(w.begin() + static_cast<std::ptrdiff_t>(at) + 1, w.end(), [](const std::string& o) {
           return o.size() > 1 && o[0] == '-' && o[1] != '-' && o.find_first_of("eE") != std::string::npos;
         });
}

std::vector<HandedCommand> input_escape_commands(std::string_view text, const std::vector<std::string>& w,
                                                 std::size_t at) {
  std::vector<HandedCommand> out;
  if (!reads_escapes_from_input(w, at)) return out;
  const std::string_view name = program_name(command_word(w[at]));
  if (is_sqlite_shell(name)) add_dot_commands(text, out);
  else if (name == "psql") add_psql_commands(text, out);
  else if (is_tcl(name)) add_tcl_commands(text, out);
  else if (name == "ed" || name == "red") add_ed_commands(text, out);
  else if (name == "ftp") add_ftp_commands(text, out);
  else if (is_vim(name)) {
    for (std::string_view line : lines_of(text)) add_ex_commands(line, out);
  } else if (is_lldb(name)) {
    for (std::string_view line : lines_of(text)) add_lldb_command(line, out);
  } else {
    for (std::string_view line : lines_of(text)) add_gdb_command(line, out);
  }
  return out;
}

}  // namespace tivra_classifier::classifier::words
