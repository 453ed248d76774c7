#pragma once
// Byte encodings and digests shared by both programs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivra_base {

std::string hex_lower(std::string_view bytes);
std::optional<std::string> hex_decode(std::string_view hex);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no white space, canonical
// trailing bits. nullopt on anything else.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet without padding (OAuth state, PKCE).
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hex characters.
std::string sha256_hex(std::string_view bytes);

// Bytes from the operating system's secure random source.
std::string random_bytes(std::size_t n);
// 16 random bytes with the version-4 UUID bits set, as 32 lower-case hex
// digits without dashes.
std::string uuid4_hex();

}  // namespace tivra_base
