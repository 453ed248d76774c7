#pragma once
// Small pieces of the diagnostic rendering of wire records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol::debug {

// The text as a JSON string literal (quotes and escapes).
std::string quoted(std::string_view text);
std::string optional_text(const std::optional<std::string>& v);
std::string optional_number(const std::optional<std::uint64_t>& v);

}  // namespace protocol::debug
