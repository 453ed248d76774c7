// The catastrophe table searched in what a line runs, one command at a
// time: a search never spans two commands ("rm -f a.o; ls -rf ~" is no
// deletion of the home folder), and no search reads more than one
// command's text, so a long line of short commands costs each row a short
// search per distinct command.
#include <string>
#include <unordered_set>
#include <vector>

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

// Each distinct command the shell runs, as the sanitised text of its words.
std::vector<std::string> catastrophe_command_texts(std::string_view command) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const SimpleCommand& cmd : read_shell_line(command).commands) {
    std::string text;
    for (const ShellWord& word : cmd.words) append_catastrophe_word(text, word.text);
    std::string sanitized = sanitize_for_pattern_match(text);
    if (seen.insert(sanitized).second) texts.push_back(std::move(sanitized));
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
