#pragma once
// Strict reading of one JSON object for the wire records.
//
// nlohmann's DOM parser keeps the last of two equal keys without a word, but
// a record must refuse a known key given twice. So the text is read through
// the SAX interface: the DOM is built by hand, every repeated key at the
// record levels is noted with its position, and the record readers ask for
// their fields through `FieldReader`, which refuses a duplicate, a missing
// required field, a wrong type or an out-of-range number.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_error.hpp"
#include "tivra_base/json.hpp"

namespace protocol::strict {

using tivra_base::Json;

// A key seen at one object of the record levels (the top object and the
// objects directly under it).
struct KeySeen {
  std::string parent;  // "" for the top object, else the key of the member object
  std::string key;
  std::size_t offset;  // byte offset just after the key in the input
  bool repeated;
};

struct ParsedObject {
  Json root;  // always an object
  std::vector<KeySeen> keys;
};

// Reads `text` as one JSON object followed only by white space. Refuses
// anything else, invalid UTF-8 inside strings and nesting deeper than 128.
std::expected<ParsedObject, WireError> parse_object(std::string_view text);

// Typed access to the fields of one object of a parsed record. `parent` is
// "" for the top object or the key under which the object sits.
class FieldReader {
 public:
  FieldReader(const ParsedObject& doc, const Json& object, std::string parent);

  std::expected<std::string, WireError> required_string(std::string_view key) const;
  std::expected<std::string, WireError> defaulted_string(std::string_view key,
                                                         std::string_view fallback) const;
  std::expected<std::optional<std::string>, WireError> optional_string(std::string_view key) const;
  std::expected<bool, WireError> required_bool(std::string_view key) const;
  std::expected<bool, WireError> defaulted_bool(std::string_view key, bool fallback) const;
  std::expected<std::uint32_t, WireError> required_u32(std::string_view key) const;
  std::expected<std::uint64_t, WireError> required_u64(std::string_view key) const;
  std::expected<std::uint64_t, WireError> defaulted_u64(std::string_view key,
                                                        std::uint64_t fallback) const;
  std::expected<std::optional<std::uint64_t>, WireError> optional_u64(std::string_view key) const;
  // Any JSON value, null included; absent gives `nullopt`.
  std::expected<std::optional<Json>, WireError> any(std::string_view key) const;
  std::expected<Json, WireError> required_any(std::string_view key) const;
  // A member that must be an object; returns a reader over it.
  std::expected<FieldReader, WireError> required_object(std::string_view key) const;
  // The tag: a string naming one of `kinds`; returns its index.
  std::expected<std::size_t, WireError> tag(std::string_view key,
                                            std::initializer_list<std::string_view> kinds) const;

 private:
  // The member, after the duplicate check; nullptr when absent.
  std::expected<const Json*, WireError> member(std::string_view key) const;
  WireError error_at(std::string_view key, const std::string& what) const;
  std::expected<std::uint64_t, WireError> unsigned_value(std::string_view key, const Json& v,
                                                         std::uint64_t max,
                                                         std::string_view type_name) const;

  const ParsedObject* doc_;
  const Json* object_;
  std::string parent_;
};

// Short description of a JSON value's type for error texts ("null", "a string", ...).
std::string describe(const Json& value);

}  // namespace protocol::strict
