#include "tivra_base/json.hpp"

#include <unordered_map>
#include <vector>

namespace tivra_base {

namespace {

// Builds the ordered value straight from the parser's events. The ordered
// object's own insert looks for the key among all the keys before it, which
// makes an object of n keys cost n² steps; here a key is looked up in a hash
// index once the object has grown past a few keys, so parsing stays linear
// however many keys outside input carries. The result is the same as the
// library's own parse: keys in their first order, a repeated key keeping its
// first place and its last value.
class OrderedBuilder {
 public:
  using string_t = Json::string_t;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* made = place(Json::object());
    stack_.push_back({made, {}});
    return true;
  }
  bool key(string_t& k) {
    Open& top = stack_.back();
    auto& object = top.value->get_ref<Json::object_t&>();
    if (auto found = find(top, object, k)) {
      slot_ = found;
      return true;
    }
    if (!top.index.empty() || object.size() + 1 >= kIndexFrom) {
      if (top.index.empty()) {
        for (std::size_t i = 0; i < object.size(); ++i) top.index.emplace(object.Container::operator[](i).first, i);
      }
      top.index.emplace(k, object.size());
    }
    object.Container::emplace_back(std::move(k), Json());
    slot_ = &object.back().second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* made = place(Json::array());
    stack_.push_back({made, {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Json& result() { return root_; }
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;
  };

  static Json* find(Open& top, Json::object_t& object, const std::string& k) {
    if (!top.index.empty()) {
      auto it = top.index.find(k);
      return it == top.index.end() ? nullptr : &object.Container::operator[](it->second).second;
    }
    for (auto& [name, value] : object) {
      if (name == k) return &value;
    }
    return nullptr;
  }

  // Where the next value goes: the root, the end of the open array, or the
  // slot of the last key read.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back().value;
    if (top->is_array()) {
      auto& array = top->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  Json root_;
  std::vector<Open> stack_;
  Json* slot_ = nullptr;
  std::string error_;
};

// Rejects nesting deeper than `max_depth` with a cheap scan that respects
// strings, before nlohmann's recursive parser sees the text.
bool depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return true;
}

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
  if (!depth_within(text, max_depth))
    return std::unexpected(JsonError{"nesting deeper than " + std::to_string(max_depth) + " levels"});
  try {
    OrderedBuilder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(JsonError{builder.error()});
    return std::move(builder.result());
  } catch (const Json::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string dump_pretty(const Json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<std::string> get_string(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> get_bool(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> get_int(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> get_number(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace tivra_base
