#pragma once
// The commands of a line as the gate's rules read them, for a reader
// outside the rules that asks another program about them: every command the
// shell may run on this computer (those in substitutions, in the scripts it
// hands to shells and what the programs it runs hand on), each with its
// words as the program gets them where the rules know them. Reading only:
// nothing runs.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {

struct CommandAsRun {
  // The words as the program gets them: a glob as the names it makes, a
  // variable's value where it is this process's own (never one the line
  // sets), the rest as written.
  std::vector<std::string> words;
  // Some word is not what the program gets: its value only running the
  // line tells (a substitution, a variable the line sets or this process
  // does not have, a glob whose names cannot all be found, what input
  // adds).
  bool unknown = false;
  // Every program word, in order: the first program, then, while that one
  // runs the rest as a command (env, sudo, xargs …), the program it runs.
  std::vector<std::size_t> programs;
  // It runs apart from the line and may outlive it, or many times at once
  // (nohup, setsid, xargs, at, a tmux session, code that does not wait for
  // it …; `classifier::words::Command::detached`).
  bool detached = false;
  // The absolute folders it may run in: the line's folder, or where the
  // line's "cd" commands may have moved it; empty when none is known.
  std::vector<std::string> folders;
  // A "cd" before it went somewhere the line does not tell.
  bool folder_unknown = false;
  // Read only with caution: it stands in a comment or a here-document's
  // body, which the shell may well not run.
  bool with_caution = false;
};

struct LineAsRun {
  std::vector<CommandAsRun> commands;
  // What another machine or a container runs for the line (ssh's remote
  // command and what it hands on): its words are that machine's.
  std::vector<CommandAsRun> elsewhere;
  // Substitutions or scripts nested deeper than the rules follow: some of
  // what the line runs is not among the commands.
  bool unread = false;
};

// `reading` is `read_shell_line(line)`; `call_folder` the folder the line
// starts in (empty when unknown).
LineAsRun commands_as_run(std::shared_ptr<const ShellLine> reading, std::string_view line,
                          std::string_view call_folder);

}  // namespace tivra_classifier
