#pragma once
// Numbers read from files, tools and the wire, always in the "C" form
// ("12.50"), whatever locale the process runs under.
#include <optional>
#include <string_view>

namespace tivra_base {

// A decimal real over the whole text: an optional sign, digits with at
// most one ".", an optional exponent ("1.8e9"). No white space, no hex,
// no "inf"/"nan"; a value beyond the range of a double is not read.
std::optional<double> parse_decimal_real(std::string_view text);

}  // namespace tivra_base
