#pragma once
// Integer parameters of the phone's requests. The phone sends numbers
// either as JSON integers or as decimal text, so both read the same.
#include <cstdint>
#include <optional>
#include <string_view>

#include "tivra_base/json.hpp"

namespace rpc_engine::terminal {

// A JSON integer within the signed 64-bit range, or a string whose text,
// trimmed of Unicode white space, is an optional sign followed by decimal
// digits that fit in 64 bits. Anything else (fractions, exponents,
// booleans, null, a missing key, parameters that are not an object) gives
// no value.
std::optional<std::int64_t> int_param(const tivra_base::Json& params, std::string_view key);

// The "window" parameter read as int_param reads it, else `fallback`.
std::int64_t window_index(const tivra_base::Json& params, std::int64_t fallback);

}  // namespace rpc_engine::terminal
