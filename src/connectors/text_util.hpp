#pragma once
// Small text helpers the credential stores share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace connectors::text {

// One optional leading '+', then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
// Equal lengths assumed by the caller; every byte is compared.
bool constant_time_equal(std::string_view a, std::string_view b);
// Every occurrence of `needle` (when not empty) replaced.
std::string replace_all(std::string text, std::string_view needle, std::string_view replacement);
// Unix seconds now (0 before 1970).
std::uint64_t now_unix();
// application/x-www-form-urlencoded value (space as '+').
std::string form_encode(std::string_view s);
// Percent-encoding keeping letters, digits and "-._~".
std::string percent_encode(std::string_view s);
std::string trim(std::string_view s);

}  // namespace connectors::text
