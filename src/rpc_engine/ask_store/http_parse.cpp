#include "rpc_engine/ask_store/http_parse.hpp"

#include <charconv>

#include <fmt/format.h>

#include "tivra_base/utf8.hpp"

namespace rpc_engine::ask_store::server {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::pair<std::string, std::string> parse_request_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string words[2];
  std::size_t found = 0, i = 0;
  // Unicode white space separates words, like the line's own splitter.
  auto cps = tivra_base::utf8::to_code_points(line);
  std::string current;
  auto flush = [&] {
    if (!current.empty()) {
      if (found < 2) words[found] = current;
      ++found;
      current.clear();
    }
  };
  for (; i < cps.size() && found < 2; ++i) {
    if (tivra_base::utf8::is_whitespace(cps[i])) {
      flush();
    } else {
      tivra_base::utf8::append_code_point(current, cps[i]);
    }
  }
  flush();
  return {std::move(words[0]), std::move(words[1])};
}

std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  std::optional<std::string> out;
  for_each_head_line(head, [&](std::string_view line) {
    if (out) return;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto key = tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(line.substr(0, colon)));
    if (key == name) out = std::string(tivra_base::utf8::trim(line.substr(colon + 1)));
  });
  return out;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, bool allow_plus) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<std::size_t> content_length(std::string_view head) {
  std::optional<std::size_t> out;
  bool decided = false;
  for_each_head_line(head, [&](std::string_view line) {
    if (decided) return;
    std::string lower = tivra_base::utf8::ascii_lower(line);
    if (lower.size() < 15 || !lower.starts_with("content-length:")) return;
    decided = true;
    std::string_view rest(lower);
    rest.remove_prefix(15);
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_ascii_space(rest.back())) rest.remove_suffix(1);
    auto v = parse_unsigned_decimal(rest, true);
    if (v && *v <= static_cast<std::uint64_t>(SIZE_MAX)) out = static_cast<std::size_t>(*v);
  });
  return out;
}

std::pair<std::string, std::map<std::string, std::string>> split_query(std::string_view target) {
  std::map<std::string, std::string> query;
  auto q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), std::move(query)};
  std::string_view rest = target.substr(q + 1);
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t amp = rest.find('&', pos);
    std::string_view piece = rest.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      if (eq == std::string_view::npos)
        query[std::string(piece)] = "";
      else
        query[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return {std::string(target.substr(0, q)), std::move(query)};
}

std::string_view reason_text(std::uint16_t status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "OK";
  }
}

std::string render_response(std::uint16_t status, const tivra_base::Json& body) {
  std::string text;
  try {
    text = tivra_base::dump_compact(body);
  } catch (...) {
    text = "{}";
  }
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      reason_text(status), text.size(), text);
}

}  // namespace rpc_engine::ask_store::server
