#pragma once
// HKDF with HMAC-SHA256 (RFC 5869): extract, then expand.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret_bytes.hpp"

namespace crypto::hkdf {

using Prk = SecretBytes<32>;

// PRK = HMAC-SHA256(salt, ikm). An empty salt stands for 32 zero bytes.
Prk extract(std::string_view salt, std::string_view ikm);

// Up to 255 * 32 bytes of output keying material; nullopt beyond that.
// The caller wipes the result when it holds a key.
std::optional<std::string> expand(const Prk& prk, std::string_view info, std::size_t length);

}  // namespace crypto::hkdf
