#pragma once
// Text rules shared by the store's readers and the card server's routes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivra_ask_store::text {

// Full Unicode lower case (context-sensitive mappings included); invalid
// UTF-8 is replaced first.
std::string unicode_lower(std::string_view text);

// An optional '+' or '-', then one or more ASCII digits, within the signed
// 64-bit range; nothing else.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace tivra_ask_store::text
