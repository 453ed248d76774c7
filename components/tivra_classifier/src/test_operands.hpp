#pragma once
// The operands a test hands bash to evaluate. In "[[ … ]]" both sides of a
// number's comparison ("-eq", "-ne", "-lt", "-le", "-gt", "-ge") are
// arithmetic, and "-v" (there and in "[" and "test") looks an array's
// element up: bash evaluates a subscript, quoted or not, and a substitution
// inside it runs ("[[ 'a[$(touch x)]' -eq 0 ]]", "[ -v 'a[`touch x`]' ]").
// A name there is evaluated too: its value is arithmetic in turn.
#include <functional>
#include <string_view>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier::classifier::words {

// Whether the text is a number bash's arithmetic reads as it stands: an
// optional sign, then a digit and more digits, letters, "@", "_" or "#"
// ("12", "-1", "0x1f", "2#101"). Nothing in it is looked up or run.
bool is_arithmetic_literal(std::string_view text);

// Whether a variable holds a number or nothing where a command reads it:
// by its name as bash evaluates it ("i"), or expanded ("$i"), which needs
// the value known (`expanded`: set by the line or the environment).
using HoldsANumber = std::function<bool(std::string_view name, bool expanded)>;

// Whether the command is a test the shell runs itself ("[[ … ]]", or "["
// and "test" after "command" or "builtin" too) or an arithmetic command
// ("(( … ))") whose evaluated operand may be more than a number: each must
// be a number, as written or as a parameter that is always one ("$?",
// "$#", "$$", "$!"), or a variable's name, plain or expanded ("i", "$i",
// "${i}"; after "-v" any plain name, elsewhere one for which
// `holds_a_number` says its value is a number or nothing). Any other
// operand holding an expansion counts as more; so does, in an arithmetic
// command, a name that is not one of the line's own
// (`is_own_variable_name`), which it may set.
bool test_evaluates_more_than_numbers(const SimpleCommand& command, const HoldsANumber& holds_a_number);

// Whether the command only compares numbers (`test_evaluates_more_than_numbers`
// says its operands are numbers) or is an arithmetic command on numbers:
// it reads and runs nothing, and sets at most the line's own variables to
// numbers.
bool only_works_on_numbers(const SimpleCommand& command, const HoldsANumber& holds_a_number);

// Whether the command only sets variables of the line's own to numbers
// written out ("i=0 n=10"): it reads and runs nothing, and no program sees
// them.
bool sets_own_variables_to_numbers(const SimpleCommand& command);

// A variable no program and no part of the shell reads but the line's own
// commands: a name in lower case (as none of bash's own is but
// "histchars" and "auto_resume"), not in the environment the line starts
// with, whose assignments are not exported (no "allexport" in SHELLOPTS).
bool is_own_variable_name(std::string_view name);

}  // namespace tivra_classifier::classifier::words
