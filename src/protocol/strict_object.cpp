#include "protocol/strict_object.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace protocol::strict {
namespace {

constexpr std::size_t kMaxDepth = 128;

// An input iterator over the text that remembers how far the parser has
// read, so SAX events can be given a byte position.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char** consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char** consumed_;
};

struct Frame {
  Json* node;
  std::string key_in_parent;  // for a member of the top object
  std::string pending_key;
};

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(const char* begin, const char** consumed) : begin_(begin), consumed_(consumed) {}

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
  bool string(string_t& v) { return value(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& top = stack_.back();
    std::size_t depth = stack_.size();
    if (depth <= 2) {
      std::string parent = depth == 1 ? std::string() : top.key_in_parent;
      bool repeated = top.node->contains(k);
      out_.keys.push_back(KeySeen{std::move(parent), k, position(), repeated});
    }
    top.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      std::string what = ex.what();
      // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
      if (auto pos = what.find("] "); pos != std::string::npos && what.starts_with("[json.")) {
        what.erase(0, pos + 2);
      }
      error_ = what;
    }
    return false;
  }

  ParsedObject take() { return std::move(out_); }
  const std::string& error() const { return error_; }

 private:
  std::size_t position() const { return static_cast<std::size_t>(*consumed_ - begin_); }

  bool fail(const std::string& what) {
    if (error_.empty()) error_ = fmt::format("{} at byte {}", what, position());
    return false;
  }

  // Places a value in the open container (or as the root) and returns where it went.
  Json* place(Json&& v) {
    Frame& top = stack_.back();
    if (top.node->is_array()) {
      top.node->push_back(std::move(v));
      return &top.node->back();
    }
    Json& slot = (*top.node)[top.pending_key];
    slot = std::move(v);
    return &slot;
  }

  bool value(Json&& v) {
    if (!root_started_) return fail("expected a JSON object");
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (!root_started_) {
      if (!container.is_object()) return fail("expected a JSON object");
      root_started_ = true;
      out_.root = std::move(container);
      stack_.push_back(Frame{&out_.root, {}, {}});
      return true;
    }
    if (stack_.size() >= kMaxDepth) return fail("nesting deeper than 128 levels");
    std::string key_in_parent;
    if (stack_.size() == 1) key_in_parent = stack_.back().pending_key;
    Json* child = place(std::move(container));
    stack_.push_back(Frame{child, std::move(key_in_parent), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const char* begin_;
  const char** consumed_;
  bool root_started_ = false;
  std::vector<Frame> stack_;
  ParsedObject out_;
  std::string error_;
};

}  // namespace

std::expected<ParsedObject, WireError> parse_object(std::string_view text) {
  const char* begin = text.data();
  const char* consumed = begin;
  Builder builder(begin, &consumed);
  bool ok = false;
  try {
    ok = Json::sax_parse(CountingIterator(begin, &consumed),
                         CountingIterator(begin + text.size(), &consumed), &builder);
  } catch (const std::exception& e) {
    return std::unexpected(WireError{std::string("unreadable JSON: ") + e.what()});
  }
  if (!ok) {
    std::string what = builder.error().empty() ? std::string("unreadable JSON") : builder.error();
    return std::unexpected(WireError{what});
  }
  return builder.take();
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    default: return "an unsupported value";
  }
}

FieldReader::FieldReader(const ParsedObject& doc, const Json& object, std::string parent)
    : doc_(&doc), object_(&object), parent_(std::move(parent)) {}

WireError FieldReader::error_at(std::string_view key, const std::string& what) const {
  for (const KeySeen& k : doc_->keys) {
    if (k.parent == parent_ && k.key == key) {
      return WireError{fmt::format("{} at byte {}", what, k.offset)};
    }
  }
  return WireError{what};
}

std::expected<const Json*, WireError> FieldReader::member(std::string_view key) const {
  for (const KeySeen& k : doc_->keys) {
    if (k.repeated && k.parent == parent_ && k.key == key) {
      return std::unexpected(WireError{fmt::format("duplicate field `{}` at byte {}", key, k.offset)});
    }
  }
  auto it = object_->find(key);
  if (it == object_->end()) return nullptr;
  return &*it;
}

std::expected<std::string, WireError> FieldReader::required_string(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::unexpected(WireError{fmt::format("missing field `{}`", key)});
  if (!(*m)->is_string()) {
    return std::unexpected(error_at(key, fmt::format("invalid type: {}, expected a string for `{}`",
                                                     describe(**m), key)));
  }
  return (*m)->get<std::string>();
}

std::expected<std::string, WireError> FieldReader::defaulted_string(std::string_view key,
                                                                   std::string_view fallback) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::string(fallback);
  return required_string(key);
}

std::expected<std::optional<std::string>, WireError> FieldReader::optional_string(
    std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<std::string>();
  auto s = required_string(key);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<bool, WireError> FieldReader::required_bool(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::unexpected(WireError{fmt::format("missing field `{}`", key)});
  if (!(*m)->is_boolean()) {
    return std::unexpected(error_at(key, fmt::format("invalid type: {}, expected a boolean for `{}`",
                                                     describe(**m), key)));
  }
  return (*m)->get<bool>();
}

std::expected<bool, WireError> FieldReader::defaulted_bool(std::string_view key, bool fallback) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return fallback;
  return required_bool(key);
}

std::expected<std::uint64_t, WireError> FieldReader::unsigned_value(std::string_view key,
                                                                   const Json& v, std::uint64_t max,
                                                                   std::string_view type_name) const {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > max) {
      return std::unexpected(error_at(
          key, fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, type_name, key)));
    }
    return n;
  }
  if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    return std::unexpected(error_at(
        key, fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, type_name, key)));
  }
  return std::unexpected(error_at(
      key, fmt::format("invalid type: {}, expected {} for `{}`", describe(v), type_name, key)));
}

std::expected<std::uint32_t, WireError> FieldReader::required_u32(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::unexpected(WireError{fmt::format("missing field `{}`", key)});
  auto n = unsigned_value(key, **m, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint64_t, WireError> FieldReader::required_u64(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::unexpected(WireError{fmt::format("missing field `{}`", key)});
  return unsigned_value(key, **m, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<std::uint64_t, WireError> FieldReader::defaulted_u64(std::string_view key,
                                                                  std::uint64_t fallback) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return fallback;
  return unsigned_value(key, **m, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<std::optional<std::uint64_t>, WireError> FieldReader::optional_u64(
    std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<std::uint64_t>();
  auto n = unsigned_value(key, **m, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint64_t>(*n);
}

std::expected<std::optional<Json>, WireError> FieldReader::any(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::optional<Json>();
  return std::optional<Json>(**m);
}

std::expected<Json, WireError> FieldReader::required_any(std::string_view key) const {
  auto v = any(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(WireError{fmt::format("missing field `{}`", key)});
  return std::move(**v);
}

std::expected<FieldReader, WireError> FieldReader::required_object(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::unexpected(WireError{fmt::format("missing field `{}`", key)});
  if (!(*m)->is_object()) {
    return std::unexpected(error_at(key, fmt::format("invalid type: {}, expected an object for `{}`",
                                                     describe(**m), key)));
  }
  // Only members of the top object are tracked for repeated keys.
  return FieldReader(*doc_, **m, parent_.empty() ? std::string(key) : parent_ + "/" + std::string(key));
}

std::expected<std::size_t, WireError> FieldReader::tag(
    std::string_view key, std::initializer_list<std::string_view> kinds) const {
  auto s = required_string(key);
  if (!s) return std::unexpected(s.error());
  std::size_t i = 0;
  for (std::string_view k : kinds) {
    if (*s == k) return i;
    ++i;
  }
  std::string expected;
  for (std::string_view k : kinds) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", k);
  }
  return std::unexpected(error_at(
      key, fmt::format("unknown variant `{}`, expected one of {}", *s, expected)));
}

}  // namespace protocol::strict
