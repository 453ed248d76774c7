#pragma once
// A fast, strict reader for the one-object-per-line JSON files the reports
// go through (agent transcripts, the decision log). It checks that a line
// is exactly one valid JSON value, the same as a full parse would, but it
// builds nothing: it only hands back the raw text of the top-level members
// a report asks for. Long string contents (the bulk of a transcript) are
// skipped a word at a time, so a report costs close to reading its bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tivra_base/json.hpp"

namespace rpc_engine::metrics::json_scan {

// True when `text` is one valid JSON value with only JSON white space
// around it.
bool is_valid_json(std::string_view text);

// When `text` is a valid JSON object, sets out[i] to the raw text of the
// member named keys[i] (the last one when a name repeats) and returns true.
// Members not asked for are checked and skipped. Returns false when the
// text is not valid JSON or not an object (out is then unspecified).
bool scan_object(std::string_view text, std::span<const std::string_view> keys,
                 std::span<std::optional<std::string_view>> out);

// The same, and when the member keys[nested.index] is an object, its own
// members named nested.keys are captured into nested.out in the same pass
// (nested.out is reset when that member is absent or not an object).
struct Nested {
  std::size_t index;
  std::span<const std::string_view> keys;
  std::span<std::optional<std::string_view>> out;
};
bool scan_object(std::string_view text, std::span<const std::string_view> keys,
                 std::span<std::optional<std::string_view>> out, const Nested& nested);

// Calls `visit` with the raw text of each element of a JSON array, in order,
// until it answers false. False when `raw` is not a valid array.
bool for_each_element(std::string_view raw, const std::function<bool(std::string_view)>& visit);

// Decoders of one raw member value (as scan_object gives it); nothing when
// the value is of another JSON type.
std::optional<std::string> as_string(std::string_view raw);
bool is_object(std::string_view raw);
// A JSON integer in the unsigned 64-bit range (no fraction, no exponent).
std::optional<std::uint64_t> as_u64(std::string_view raw);
// Any JSON number as a real.
std::optional<double> as_number(std::string_view raw);
// The whole value through the general parser (small values only).
std::optional<tivra_base::Json> as_json(std::string_view raw);

}  // namespace rpc_engine::metrics::json_scan
