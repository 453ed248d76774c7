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

// Whether the command is a test the shell runs itself ("[[ … ]]", or "["
// and "test" after "command" or "builtin" too) whose evaluated operand may
// be more than a number: each must be a number as written, or a variable's
// name (plain, no subscript; after "-v" any such name, beside a comparison
// one for which `holds_a_number` says its value is a number or nothing).
// An operand holding an expansion counts as more.
bool test_evaluates_more_than_numbers(const SimpleCommand& command,
                                      const std::function<bool(std::string_view)>& holds_a_number);

}  // namespace tivra_classifier::classifier::words
