#include "rpc_engine/terminal/marked_fields.hpp"

#include "tivra_base/encoding.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::terminal {

std::string fresh_field_mark() { return "~tivra-" + tivra_base::hex_lower(tivra_base::random_bytes(12)) + "~"; }

std::string marked_format(std::initializer_list<std::string_view> fields, std::string_view mark) {
  std::string format;
  for (std::string_view field : fields) {
    format += field;
    format += mark;
  }
  return format;
}

std::optional<std::vector<std::vector<std::string_view>>> marked_records(std::string_view listing,
                                                                         std::string_view mark, std::size_t fields) {
  namespace u8 = tivra_base::utf8;
  if (mark.empty() || fields == 0) return std::nullopt;
  std::vector<std::vector<std::string_view>> out;
  std::string_view rest = listing;
  while (!u8::trim(rest).empty()) {
    std::vector<std::string_view> record;
    record.reserve(fields);
    for (std::size_t i = 0; i < fields; ++i) {
      const auto end = rest.find(mark);
      if (end == std::string_view::npos) return std::nullopt;
      record.push_back(rest.substr(0, end));
      rest.remove_prefix(end + mark.size());
    }
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    else if (rest.starts_with('\n')) rest.remove_prefix(1);
    else if (!u8::trim(rest).empty()) return std::nullopt;
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace rpc_engine::terminal
