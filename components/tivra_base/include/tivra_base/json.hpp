#pragma once
// JSON for the whole system: nlohmann's ordered_json, so objects keep their
// insertion order, parsed without exceptions and dumped without ever
// throwing on invalid UTF-8.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tivra_base {

using Json = nlohmann::ordered_json;

struct JsonError {
  std::string text;
  const std::string& message() const { return text; }
};

// Parses one JSON value (trailing white space allowed, nothing else).
// Nesting deeper than `max_depth` is refused before the parser can recurse
// into it.
std::expected<Json, JsonError> parse_json(std::string_view text, std::size_t max_depth = 128);

// Compact text ("{"a":1}"); invalid UTF-8 inside strings is replaced by U+FFFD.
std::string dump_compact(const Json& value);
// Indented by `indent` spaces.
std::string dump_pretty(const Json& value, int indent = 2);

// Typed member lookups that never throw: nullopt when missing or of another type.
std::optional<std::string> get_string(const Json& obj, std::string_view key);
std::optional<bool> get_bool(const Json& obj, std::string_view key);
std::optional<std::int64_t> get_int(const Json& obj, std::string_view key);
std::optional<double> get_number(const Json& obj, std::string_view key);

}  // namespace tivra_base
