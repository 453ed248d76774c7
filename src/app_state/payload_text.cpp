#include "app_state/payload_text.hpp"

#include <vector>

#include "tivra_base/encoding.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace app_state {

namespace {

// Keeps the top object's "type" and "request_id" as the parser meets them
// and builds nothing else, so a text far larger than any payload (a
// request too large for one message) costs no more than reading it. A
// key given twice counts by its last value, as the parsed value would.
class RecoveryHintReader {
 public:
  using string_t = tivra_base::Json::string_t;
  using number_integer_t = tivra_base::Json::number_integer_t;
  using number_unsigned_t = tivra_base::Json::number_unsigned_t;
  using number_float_t = tivra_base::Json::number_float_t;
  using binary_t = tivra_base::Json::binary_t;

  bool null() { return value(nullptr); }
  bool boolean(bool) { return value(nullptr); }
  bool number_integer(number_integer_t) { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) { return value(nullptr); }
  bool string(string_t& text) { return value(&text); }
  bool binary(binary_t&) { return value(nullptr); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  RecoveryHint& hint() { return hint_; }
  const std::string& error() const { return error_; }

 private:
  // A member of the top object: a string is taken, anything else clears.
  bool value(string_t* text) {
    if (depth_ != 1 || !top_is_object_) return true;
    if (key_ == "type") hint_.kind = text ? std::move(*text) : std::string("<missing>");
    else if (key_ == "request_id") hint_.request_id = text ? std::move(*text) : std::string();
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    else value(nullptr);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  RecoveryHint hint_{"<missing>", ""};
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  std::string key_;
  std::string error_;
};

}  // namespace

std::expected<RecoveryHint, std::string> parse_recovery_hint(std::string_view plaintext) {
  RecoveryHintReader reader;
  try {
    if (!tivra_base::Json::sax_parse(plaintext.begin(), plaintext.end(), &reader))
      return std::unexpected(reader.error());
  } catch (const tivra_base::Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::move(reader.hint());
}

namespace {

// The last normal component of a slash-separated path; none for an empty
// name, the root, "." or a name ending in "..".
std::optional<std::string_view> last_component(std::string_view name) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t next = name.find('/', pos);
    if (next == std::string_view::npos) next = name.size();
    const auto part = name.substr(pos, next - pos);
    if (!part.empty() && part != ".") last = part;
    pos = next + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string safe_upload_filename(std::optional<std::string_view> received) {
  std::string kept;
  if (received) {
    auto part = last_component(*received);
    if (part && tivra_base::utf8::is_valid(*part)) {
      for (char c : *part) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) continue;
        kept.push_back(c);
        if (kept.size() == 128) break;
      }
    }
  }
  const std::string id = tivra_base::uuid4_hex();
  if (kept.find_first_not_of('.') == std::string::npos) return id + ".bin";
  return id + "-" + kept;
}

std::string format_rpc_result_summary(std::string_view method, const tivra_base::Json* result,
                                      const std::optional<std::string>& error) {
  std::string m(method);
  if (error) return m + " -> err";
  if (!result) return m + " -> ok (empty)";
  if (method == "tmux.windows") {
    std::size_t n = 0;
    if (result->is_object()) {
      auto it = result->find("windows");
      if (it != result->end() && it->is_array()) n = it->size();
    }
    return m + " -> ok windows=" + std::to_string(n);
  }
  return m + " -> ok";
}

std::string sanitise_log(std::string_view text) {
  // Cut as every phone text in a log line is; the mark has no control
  // character to replace.
  const std::string head = tivra_base::clip_log_text(text);
  std::string out;
  out.reserve(head.size());
  for (char32_t cp : tivra_base::utf8::to_code_points(head)) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))
      out.push_back('?');
    else
      tivra_base::utf8::append_code_point(out, cp);
  }
  return out;
}

}  // namespace app_state
