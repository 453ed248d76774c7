#pragma once
// Typed reads of a card's stored fields that never throw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace tivra_ask_store::json_fields {

// The member's text when it is a JSON string.
std::optional<std::string> string_member(const tivra_base::Json& obj, std::string_view key);
// A JSON integer that fits a signed 64-bit integer (never a number with a
// fraction such as 1.0, never an unsigned value above the signed range).
std::optional<std::int64_t> as_i64(const tivra_base::Json& value);
std::optional<std::int64_t> i64_member(const tivra_base::Json& obj, std::string_view key);
// The member when it is a JSON array, else nullptr.
const tivra_base::Json* array_member(const tivra_base::Json& obj, std::string_view key);

}  // namespace tivra_ask_store::json_fields
