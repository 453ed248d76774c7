#include "tivra_classifier/shell_line.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "tivra_base/utf8.hpp"

namespace tivra_classifier {

namespace {

// Substitutions and "${…}" nest no deeper than this; a line that does is
// read as far as that, counts as unfinished and says what it left unread.
constexpr int kMaxDepth = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_operator(char c) {
  return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
bool is_special_parameter(char c) { return std::string_view("@*#?$!-").find(c) != std::string_view::npos; }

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
};

struct HereDocument {
  std::string delimiter;
  bool strip_tabs = false;
  bool expands = false;  // an unquoted delimiter: the body's substitutions run
};

void finish_word(Word& w, SimpleCommand& command) {
  if (w.started) {
    // "{" and "}" alone are the group words; inside a word they may be a
    // brace list the shell turns into several words.
    if (w.brace && w.word.text != "{" && w.word.text != "}") w.word.expands = true;
    command.words.push_back(std::move(w.word));
  }
  w = Word{};
}

class Reader {
 public:
  Reader(std::string_view text, ShellLine& out, int depth, ShellReading reading)
      : s_(text), out_(out), depth_(depth), cautious_(reading == ShellReading::Cautious) {}

  // Commands up to the end of the text, or inside a substitution up to its
  // closing ")".
  void read_list(bool in_substitution) {
    SimpleCommand command;
    Word w;
    int parens = 0;
    auto end_command = [&] {
      finish_word(w, command);
      if (!command.words.empty() || !command.redirects.empty()) out_.commands.push_back(std::move(command));
      command = SimpleCommand{};
    };
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\' && at(1) == '\n') {
        i_ += 2;
      } else if (is_blank(c)) {
        finish_word(w, command);
        ++i_;
      } else if (c == '\n') {
        end_command();
        ++i_;
        skip_here_documents();
      } else if (c == '#' && !w.started && !cautious_) {
        out_.comment = true;
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '<' || c == '>' || (c == '&' && at(1) == '>')) {
        read_redirect(w, command);
      } else if (c == '(') {
        end_command();
        out_.grouping = true;
        ++parens;
        ++i_;
      } else if (c == ')') {
        end_command();
        ++i_;
        if (parens > 0) {
          --parens;
        } else if (in_substitution) {
          return;
        }
      } else if (c == ';' || c == '&' || c == '|') {
        end_command();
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
        read_backtick(w);
        return;
      case '$':
        read_dollar(w, false);
        return;
      case '*':
      case '?':
      case '[':
        w.word.expands = true;
        break;
      case '{':
      case '}':
        w.brace = true;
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
    w.started = w.quoted = true;
    ++i_;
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
        read_backtick(w);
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
      nested([&] { read_list(true); });
    } else if (d == '{') {
      i_ += 2;
      nested([&] { read_parameter_braces(in_double); });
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
    } else if (is_digit(d) || is_special_parameter(d)) {
      i_ += 2;
    } else {
      w.word.text += '$';
      ++i_;
      return;
    }
    w.word.expands = true;
    w.word.text += s_.substr(start, i_ - start);
  }

  // "${…}" after its opening: skipped up to the matching "}", reading the
  // substitutions it holds.
  void read_parameter_braces(bool in_double) {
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
        read_backtick(scratch);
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

  void read_backtick(Word& w) {
    w.started = true;
    w.word.expands = true;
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
    Reader(inner, out_, depth_ + 1, cautious_ ? ShellReading::Cautious : ShellReading::AsRun).read_list(false);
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
  void read_redirect(Word& w, SimpleCommand& command) {
    const std::string& before = w.word.text;
    const bool descriptor = w.started && !w.quoted && !w.word.expands &&
                            (all_digits(before) || (before.size() > 2 && before.front() == '{' && before.back() == '}'));
    if (descriptor) {
      w = Word{};
    } else {
      finish_word(w, command);
    }
    const char c = s_[i_];
    if ((c == '<' || c == '>') && at(1) == '(') {
      // A process substitution: a command whose output or input is a file name.
      i_ += 2;
      out_.substitution = true;
      nested([&] { read_list(true); });
      Word name;
      name.started = true;
      name.word = ShellWord{"/dev/fd/?", true};
      finish_word(name, command);
      return;
    }
    bool writes = false, duplicates = false, here_document = false, strip_tabs = false;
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
      pending_.push_back(HereDocument{t, strip_tabs, !target.quoted});
      return;
    }
    if (duplicates && !target.word.expands && (t == "-" || all_digits(t))) return;
    const bool harmless_file = !target.word.expands && (t == "/dev/null" || t == "/dev/stdout" || t == "/dev/stderr");
    if (writes && !harmless_file) out_.redirect = true;
    if (target.started) command.redirects.push_back(std::move(target.word));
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
      if (doc.expands) Reader(s_.substr(body, body_end - body), out_, depth_, ShellReading::AsRun).read_body();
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
        read_backtick(scratch);
      } else {
        ++i_;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  ShellLine& out_;
  int depth_;
  bool cautious_;
  std::vector<HereDocument> pending_;
};

}  // namespace

bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = word.substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  if (name.empty() || !is_name_start(name.front())) return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

std::string_view program_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_shell(std::string_view program) {
  static constexpr std::array<std::string_view, 7> shells{"sh", "bash", "zsh", "dash", "ksh", "mksh", "fish"};
  return std::find(shells.begin(), shells.end(), program) != shells.end();
}

bool leads_a_command(std::string_view word) {
  static constexpr std::array<std::string_view, 9> words{"!",    "{",  "if",    "then", "else",
                                                         "elif", "do", "while", "until"};
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool runs_the_command_after(std::string_view program) {
  static constexpr std::array<std::string_view, 18> runners{
      "sudo",    "doas",   "command",    "builtin", "env",      "exec",   "nohup", "time",    "nice",
      "timeout", "stdbuf", "caffeinate", "arch",    "unbuffer", "ionice", "chrt",  "taskset", "xargs"};
  return std::find(runners.begin(), runners.end(), program) != runners.end();
}

namespace {

// The commands git hands to the shell from its own options: rebase's
// "-x"/"--exec" (run after each commit) and difftool's "-x"/"--extcmd",
// joined as lines of one script. `args` follow the git word.
std::optional<std::string> git_exec_scripts(std::span<const std::string> args) {
  std::size_t k = 0;
  while (k < args.size() && args[k].starts_with("-")) {
    const std::string& o = args[k];
    const bool with_value = o == "-C" || o == "-c" || o == "--git-dir" || o == "--work-tree" || o == "--namespace" ||
                            o == "--super-prefix" || o == "--config-env" || o == "--attr-source";
    k += with_value ? 2 : 1;
  }
  if (k >= args.size() || (args[k] != "rebase" && args[k] != "difftool")) return std::nullopt;
  const std::string_view long_name = args[k] == "rebase" ? "exec" : "extcmd";
  std::optional<std::string> script;
  auto add = [&](std::string_view command) {
    script = script ? *script + "\n" + std::string(command) : std::string(command);
  };
  for (std::size_t j = k + 1; j < args.size(); ++j) {
    const std::string_view o = args[j];
    if (o == "--") break;
    if (o.starts_with("--") && o.size() > 2) {
      const auto eq = o.find('=');
      if (!long_name.starts_with(o.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2))) continue;
      if (eq != std::string_view::npos) add(o.substr(eq + 1));
      else if (j + 1 < args.size()) add(args[++j]);
    } else if (o.starts_with("-x")) {
      if (o.size() > 2) add(o.substr(2));
      else if (j + 1 < args.size()) add(args[++j]);
    }
  }
  return script;
}

}  // namespace

// A program read here is named in `hands_on_a_script` too: readers skip
// the words of any other program.
std::optional<std::string> inner_script(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  const std::string_view name = program_name(words.front());
  const auto args = words.subspan(1);
  auto joined = [](std::span<const std::string> rest) {
    std::string script;
    for (const auto& w : rest) script += w + " ";
    return script;
  };
  if (name == "eval") return joined(args);
  if (name == "git") return git_exec_scripts(args);
  // env splits the string after -S into the command it runs, the words
  // after it added.
  for (std::size_t k = 0; name == "env" && k < args.size(); ++k) {
    const std::string_view w = args[k];
    const auto eq = w.find('=');
    if (w.starts_with("-S")) {
      if (w.size() > 2) return std::string(w.substr(2)) + " " + joined(args.subspan(k + 1));
      if (k + 1 < args.size()) return args[k + 1] + " " + joined(args.subspan(k + 2));
    } else if (w.starts_with("--s") && std::string_view("--split-string").starts_with(w.substr(0, eq))) {
      if (eq != std::string_view::npos) return std::string(w.substr(eq + 1)) + " " + joined(args.subspan(k + 1));
      if (k + 1 < args.size()) return args[k + 1] + " " + joined(args.subspan(k + 2));
    } else if (w == "-u" || w == "-C") {
      ++k;
    } else if (!w.starts_with("-") && !is_assignment(w)) {
      break;
    }
  }
  // su has the user's shell run the string after -c.
  for (std::size_t k = 0; name == "su" && k < args.size(); ++k) {
    if ((args[k] == "-c" || args[k] == "--command") && k + 1 < args.size()) return args[k + 1];
    if (args[k].starts_with("--command=")) return args[k].substr(10);
  }
  if (!is_shell(name)) return std::nullopt;
  bool dash_c = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view w = args[k];
    if (w.starts_with("--")) continue;
    if (w.starts_with("-") || w.starts_with("+")) {
      // -o and -O (+o, +O) take the option's name as the next word.
      if (w.size() == 2 && (w[1] == 'o' || w[1] == 'O')) ++k;
      else dash_c = dash_c || (w[0] == '-' && w.find('c') != std::string_view::npos);
      continue;
    }
    if (dash_c) return std::string(w);
    break;
  }
  return std::nullopt;
}

bool hands_on_a_script(std::string_view program) {
  return program == "eval" || program == "git" || program == "env" || program == "su" || is_shell(program);
}

ShellLine read_shell_line(std::string_view text, ShellReading reading) {
  ShellLine out;
  Reader(text, out, 0, reading).read_list(false);
  return out;
}

}  // namespace tivra_classifier
