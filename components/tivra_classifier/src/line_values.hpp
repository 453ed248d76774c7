#pragma once
// The values a line gives its own variables, written on it, put in where
// its commands use them: for a rule that looks for harm in every form a
// word may take ("D=~/.claude; rm $D/kill_switch").
#include <cstddef>
#include <functional>
#include <vector>

#include "command_words.hpp"

namespace tivra_classifier::classifier::words {

struct CommandsWithValues {
  // A copy of each command asked for that uses a variable the line sets,
  // once for each choice of the values it may hold, with its plain "$NAME"s
  // and "${NAME}"s replaced by them.
  std::vector<Command> commands;
  // One command would need more copies than `per_command`, the line more
  // than `per_line`, the values or copies more characters than the bound,
  // or a name such a command uses was given more values than it keeps:
  // not every form was made.
  bool past_bound = false;
};

struct FormBounds {
  std::size_t per_command = 0;  // also the most values one name is given
  std::size_t per_line = 0;
  // The characters of the values and of the copies together: appends
  // double a name's values, and a long command copied many times is long.
  std::size_t characters = 0;
};

// The values come from a command of assignments alone; declare, typeset,
// local, readonly or export given one; each word of a for or select loop's
// list; an appended "+=" joined to each value before it. Wherever the line
// sets one, it may hold when any command of the line runs (a loop runs its
// body again), so each is tried everywhere. A value only running the line
// tells is left out (the word is unknown to the reading already).
// `wanted`: the commands worth the copies.
CommandsWithValues commands_with_line_values(const CommandLine& line, FormBounds bounds,
                                             const std::function<bool(const Command&)>& wanted);

}  // namespace tivra_classifier::classifier::words
