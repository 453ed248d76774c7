#pragma once
// Strict standard base64 for key and envelope fields: "=" padding required,
// non-zero trailing bits refused. Failures carry a description of the
// fault for the field-prefixed decode errors.
#include <expected>
#include <string>
#include <string_view>

namespace crypto::b64 {

std::string encode(std::string_view bytes);
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace crypto::b64
