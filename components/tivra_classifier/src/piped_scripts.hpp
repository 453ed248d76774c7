#pragma once
// What a line prints into a pipe, for a shell that reads its script from
// the pipe ("echo 'make' | sh", "printf 'a\nb\n' | bash", "cat <<EOF |
// sh"): the commands that shell runs, as text to read as a line.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {

class PipedScripts {
 public:
  // Notes what the command prints: echo's and printf's words (`program`
  // the name it runs by, `args` the words after it, as the reader has
  // them), with printf's and "echo -e"'s line feeds and tabs made, and
  // what the line feeds its input (a here-document or here-string it
  // passes on). Text printed
  // anywhere before a reading shell is counted as reaching it: a rule that
  // errs there errs towards the owner.
  void note(const SimpleCommand& cmd, std::string_view program, std::span<const std::string> args);
  // For a command that runs what its standard input holds (`runs_input`):
  // the texts printed so far, when its input is a pipe or it reads a file
  // a process substitution makes (`substituted`), each given to one
  // shell only. Nothing for any other command. The command noted must be
  // held, with what the line feeds it, for as long as this is used.
  std::vector<std::string> take_for(const SimpleCommand& cmd, bool runs_input, bool substituted = false);

 private:
  // What printing commands made, and what the line feeds commands (held
  // by the reading, which outlives this).
  std::vector<std::string> printed_;
  std::vector<std::string_view> fed_;
};

}  // namespace tivra_classifier
