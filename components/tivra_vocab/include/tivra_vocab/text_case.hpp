#pragma once
// Full Unicode case mapping (one character may map to several, as "ß" to
// "SS"), root locale.
#include <string>
#include <string_view>

namespace tivra_vocab {

std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);
// Only the first character mapped; the rest unchanged; empty stays empty.
std::string capitalize_first(std::string_view text);
std::string decap_first(std::string_view text);

}  // namespace tivra_vocab
