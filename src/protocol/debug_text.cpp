#include "protocol/debug_text.hpp"

#include <fmt/format.h>

#include "tivra_base/json.hpp"

namespace protocol::debug {

std::string quoted(std::string_view text) { return tivra_base::dump_compact(tivra_base::Json(text)); }

std::string optional_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", debug::quoted(*v)) : std::string("None");
}

std::string optional_number(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace protocol::debug
