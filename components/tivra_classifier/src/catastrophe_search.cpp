// The catastrophe table searched in what a line runs, one command at a
// time: a search never spans two commands ("rm -f a.o; ls -rf ~" is no
// deletion of the home folder), and no search reads more than one
// command's text, so a long line of short commands costs each row a short
// search per distinct command.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "command_words.hpp"
#include "tivra_base/env.hpp"
#include "tivra_classifier/patterns.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::patterns {

namespace {

// Rows about what the words of one command no longer show: a redirect's
// operator (rows 4 and 11) and a function definition with its call after it
// (row 7, the fork bomb, which spans several commands by nature). They are
// searched in the whole sanitised line.
bool searched_in_whole_line(std::size_t row) { return row == 3 || row == 6 || row == 10; }

// A word the program gets as one argument stays one quoted word in the
// command's text, so that the sanitiser blanks it as data ("git commit -m
// 'rm -rf /'") or keeps it where it is code ("python -c '…'").
void append_catastrophe_word(std::string& text, std::string_view word) {
  if (!text.empty()) text.push_back(' ');
  if (!word.empty() && word.find_first_of(" \t\n\r\f\v'\"") == std::string_view::npos) {
    text += word;
    return;
  }
  if (word.find('\'') == std::string_view::npos) {
    ((text += '\'') += word) += '\'';
    return;
  }
  text.push_back('"');
  for (char c : word) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') text.push_back('\\');
    text.push_back(c);
  }
  text.push_back('"');
}

// The names the line may give a value to itself: each word of the line
// that is a name, or begins with one followed by "=" or "+=" ("d=x", "for
// d in", "read d", "export d=x"). What the line sets is not left empty.
std::unordered_set<std::string> names_the_line_may_set(const ShellLine& line) {
  std::unordered_set<std::string> names;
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
  return names;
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

// Each distinct command the shell runs, as the sanitised text of its words;
// and, for a command naming a variable this process does not have, the
// text with that variable empty ("rm -rf $UNSET/*" is "rm -rf /*" where
// the shell lacks it too).
std::vector<std::string> catastrophe_command_texts(std::string_view command) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  const ShellLine line = read_shell_line(command);
  std::optional<std::unordered_set<std::string>> line_names;
  for (const SimpleCommand& cmd : line.commands) {
    std::string text;
    bool expands = false;
    for (const ShellWord& word : cmd.words) {
      append_catastrophe_word(text, word.text);
      expands = expands || word.expands;
    }
    std::string sanitized = sanitize_for_pattern_match(text);
    if (seen.insert(sanitized).second) texts.push_back(std::move(sanitized));
    if (!expands) continue;
    if (!line_names) line_names = names_the_line_may_set(line);
    std::string empty_reading;
    bool missing = false;
    for (const ShellWord& word : cmd.words) {
      const auto emptied = word.expands ? with_missing_variables_empty(word.text, *line_names) : std::nullopt;
      missing = missing || emptied.has_value();
      append_catastrophe_word(empty_reading, emptied ? *emptied : word.text);
    }
    if (!missing) continue;
    std::string sanitized_empty = sanitize_for_pattern_match(empty_reading);
    if (seen.insert(sanitized_empty).second) texts.push_back(std::move(sanitized_empty));
  }
  return texts;
}

}  // namespace

CatastropheSearch search_catastrophes(std::string_view command) {
  const auto rows = t2_patterns();
  const std::string whole = sanitize_for_pattern_match(command);
  const std::vector<std::string> texts = catastrophe_command_texts(command);
  CatastropheSearch out;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    auto found = [&](std::string_view text) {
      const tivra_regex::Outcome o = rows[row].re.search(text);
      out.unread = out.unread || o == tivra_regex::Outcome::LimitHit;
      return o == tivra_regex::Outcome::Match;
    };
    bool hit = false;
    if (searched_in_whole_line(row)) {
      hit = found(whole);
    } else {
      for (const std::string& text : texts) {
        if ((hit = found(text))) break;
      }
    }
    if (hit) {
      out.reason = rows[row].reason;
      return out;
    }
  }
  return out;
}

}  // namespace tivra_classifier::patterns
