#pragma once
// A command line read the way the shell reads it: quotes, escapes and line
// continuations undone, the simple commands between the control operators
// (";", "&", "|", "&&", "||", line feeds, parentheses), the commands inside
// command and process substitutions (which run too), and what else the line
// does besides running commands (redirects, comments).
//
// Reading only: nothing is expanded and nothing runs. A word the shell would
// still change (a parameter, a substitution, a glob or a brace list) keeps
// its written text and is marked.
#include <string>
#include <string_view>
#include <vector>

namespace tivra_risk_classifier {

struct ShellWord {
  std::string text;
  bool expands = false;
  bool operator==(const ShellWord&) const = default;
};

struct SimpleCommand {
  std::vector<ShellWord> words;
};

struct ShellLine {
  // Every simple command with at least one word, in reading order; a
  // substitution's commands come before the command that holds it ends.
  std::vector<SimpleCommand> commands;
  bool substitution = false;  // $(…), `…`, <(…) or >(…)
  bool redirect = false;      // a redirect that writes a file, or a here-document
  bool comment = false;       // text after an unquoted "#" that the shell skips
  bool grouping = false;      // a subshell "( … )"
  bool complete = true;       // no quote, substitution or escape left open
};

ShellLine read_shell_line(std::string_view text);

}  // namespace tivra_risk_classifier
