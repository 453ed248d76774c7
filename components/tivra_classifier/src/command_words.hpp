#pragma once
// Shell words of a command line as the shell hands them to the programs it
// runs: quotes removed, a backslash keeping the character after it, every
// simple command of the line on its own, and the folder each one runs in
// as far as the line's own "cd" commands tell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::classifier::words {

// Shell words of one simple command: quotes removed, a backslash keeps the
// next character; operators are not recognised (the caller splits segments).
std::vector<std::string> plain_words(std::string_view text);

// NAME=value.
bool is_assignment(std::string_view word);

// The word without the characters a subshell, a group, a substitution or a
// negation puts in front of a command word ("(git", "$(git", "`git", "!git").
std::string_view command_word(std::string_view word);

// The program a command word names, without its folder ("/usr/bin/git" is "git").
std::string_view program_name(std::string_view word);

// Where the program word of a simple command's words is: after NAME=value
// words and the programs that run the rest as a command (sudo, env, nohup,
// time, nice, exec, command) with their options. words.size() when none.
std::size_t program_index(const std::vector<std::string>& words);

// "$NAME" and "${NAME}" replaced by the variable's value where this process
// has it set and not empty (the hook runs in the agent's own environment);
// any other text, unset variables and "$PWD" (the line's own folder, not
// this process's) stay as written.
std::string expand_variables(std::string_view word);

// One simple command of a line and the folders it may run in.
struct SimpleCommand {
  std::vector<std::string> words;
  // Absolute folders the command may run in: the call's folder and every
  // folder an earlier "cd" or "pushd" of the line may have moved to. Empty
  // when no folder is known.
  std::vector<std::string> folders;
  // An earlier "cd" went somewhere the text does not tell ("cd $DIR", "cd -").
  bool folder_unknown = false;
};

// Every simple command of the line, in order. `call_folder` is the folder
// the line starts in (empty when unknown).
std::vector<SimpleCommand> simple_commands(std::string_view line, std::string_view call_folder);

// `path` (home prefix expanded, "$PWD" read as the folder) made absolute
// against each of `folders` and normalised; an absolute path once. Nothing
// for a relative path without folders.
std::vector<std::string> resolved(std::string_view path, const std::vector<std::string>& folders);

}  // namespace tivra_classifier::classifier::words
