#include "rpc_engine/uploads/uploads.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::uploads {

namespace {

// Boundary from the Content-Type as received: the parameter name is found
// in any case, the value keeps its case; blanks trimmed, quotes stripped.
std::optional<std::string> boundary_of(std::string_view content_type) {
  std::string lower = tivra_base::utf8::ascii_lower(content_type);
  if (lower.find("multipart/form-data") == std::string::npos) return std::nullopt;
  auto at = lower.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view value = content_type.substr(at + 9);
  value = value.substr(0, value.find(';'));
  value = tivra_base::utf8::trim(value);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<FilePart> find_file_part(std::string_view content_type, std::string_view body) {
  auto boundary = boundary_of(content_type);
  if (!boundary) return std::nullopt;
  const std::string delim = "--" + *boundary;
  std::size_t offset = 0;
  for (;;) {
    if (body.size() - std::min(offset, body.size()) < delim.size()) return std::nullopt;
    auto pos = body.find(delim, offset);
    if (pos == std::string_view::npos) return std::nullopt;
    std::size_t seg_start = pos + delim.size();
    auto next = body.find(delim, seg_start);
    std::string_view seg = body.substr(seg_start, next == std::string_view::npos ? std::string_view::npos : next - seg_start);
    if (seg.size() >= 2 && seg.starts_with("--")) return std::nullopt;  // closing delimiter
    if (seg.starts_with("\r\n")) seg.remove_prefix(2);
    auto head_end = seg.size() >= 4 ? seg.find("\r\n\r\n") : std::string_view::npos;
    if (head_end != std::string_view::npos) {
      std::string headers = tivra_base::utf8::lossy_decode(seg.substr(0, head_end));
      bool is_file = false;
      std::optional<std::string> filename;
      std::string_view rest(headers);
      while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::string lower = tivra_base::utf8::ascii_lower(line);
        if (lower.size() < 20 || !lower.starts_with("content-disposition:")) continue;
        if (lower.find("name=\"file\"") != std::string::npos) is_file = true;
        auto fn = line.find("filename=");
        if (fn != std::string_view::npos) {
          std::size_t after = fn + 9;
          if (after < line.size() && line[after] == '"') {
            auto close = line.find('"', after + 1);
            if (close != std::string_view::npos) filename = std::string(line.substr(after + 1, close - after - 1));
          }
        }
      }
      if (is_file && filename) {
        std::string_view content = seg.substr(head_end + 4);
        if (content.size() >= 2 && content.ends_with("\r\n")) content.remove_suffix(2);
        return FilePart{*filename, std::string(content)};
      }
    }
    if (next == std::string_view::npos) return std::nullopt;
    offset = next;
  }
}

}  // namespace rpc_engine::uploads
