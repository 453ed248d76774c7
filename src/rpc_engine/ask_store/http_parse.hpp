#pragma once
// The card server's own small HTTP/1.1 reading and writing: the request
// line, header lookups, Content-Length, the query split and the rendered
// response. No percent-decoding, no chunked coding, no keep-alive.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tivra_base/json.hpp"

namespace rpc_engine::ask_store::server {

// Method and target from the head's first line; a missing word is "".
std::pair<std::string, std::string> parse_request_line(std::string_view head);

// The first header whose name (trimmed, ASCII lower-cased) equals `name`
// (given in lower case); its value trimmed.
std::optional<std::string> header_value(std::string_view head, std::string_view name);

// The first line starting "content-length:" (any case, no blank before the
// colon) decides; an unparsable value gives nothing, later lines unread.
std::optional<std::size_t> content_length(std::string_view head);

// The path before the first "?" and the query's key/value map (later keys
// win, bare keys get "", empty pieces skipped, nothing decoded).
std::pair<std::string, std::map<std::string, std::string>> split_query(std::string_view target);

// "OK" for any status without its own reason text.
std::string_view reason_text(std::uint16_t status);

// Status line, JSON content type, Content-Length, "Connection: close",
// blank line, compact JSON body.
std::string render_response(std::uint16_t status, const tivra_base::Json& body);

// Lines of the head (split at "\n", one trailing "\r" removed).
template <typename F>
void for_each_head_line(std::string_view head, F&& f) {
  std::size_t pos = 0;
  while (pos <= head.size()) {
    std::size_t nl = head.find('\n', pos);
    std::string_view line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// Decimal parsers shared by the routes: optional sign as the caller allows,
// digits only, range-checked.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, bool allow_plus);
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace rpc_engine::ask_store::server
