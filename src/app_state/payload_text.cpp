#include "app_state/payload_text.hpp"

#include <vector>

#include "tivra_base/encoding.hpp"
#include "tivra_base/log_text.hpp"
#include "tivra_base/utf8.hpp"

namespace app_state {

std::expected<RecoveryHint, std::string> parse_recovery_hint(std::string_view plaintext) {
  auto value = tivra_base::parse_json(plaintext);
  if (!value) return std::unexpected(value.error().message());
  RecoveryHint hint{"<missing>", ""};
  if (value->is_object()) {
    if (auto t = tivra_base::get_string(*value, "type")) hint.kind = *t;
    if (auto r = tivra_base::get_string(*value, "request_id")) hint.request_id = *r;
  }
  return hint;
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
