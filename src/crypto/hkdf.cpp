#include "crypto/hkdf.hpp"

#include <array>
#include <cstdint>

#include <sodium.h>

namespace crypto::hkdf {
namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Prk extract(std::string_view salt, std::string_view ikm) {
  static const std::array<unsigned char, 32> zero_salt{};
  crypto_auth_hmacsha256_state st;
  if (salt.empty())
    crypto_auth_hmacsha256_init(&st, zero_salt.data(), zero_salt.size());
  else
    crypto_auth_hmacsha256_init(&st, bytes_of(salt), salt.size());
  crypto_auth_hmacsha256_update(&st, bytes_of(ikm), ikm.size());
  Prk prk;
  crypto_auth_hmacsha256_final(&st, prk.data());
  sodium_memzero(&st, sizeof st);
  return prk;
}

std::optional<std::string> expand(const Prk& prk, std::string_view info, std::size_t length) {
  constexpr std::size_t hash_len = crypto_auth_hmacsha256_BYTES;
  if (length > 255 * hash_len) return std::nullopt;
  std::string okm;
  okm.reserve(length);
  std::array<unsigned char, hash_len> t{};
  std::size_t t_len = 0;
  crypto_auth_hmacsha256_state st;
  for (std::uint8_t counter = 1; okm.size() < length; ++counter) {
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&st, t.data(), t_len);
    crypto_auth_hmacsha256_update(&st, bytes_of(info), info.size());
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, t.data());
    t_len = hash_len;
    const std::size_t take = std::min(hash_len, length - okm.size());
    okm.append(reinterpret_cast<const char*>(t.data()), take);
  }
  sodium_memzero(&st, sizeof st);
  sodium_memzero(t.data(), t.size());
  return okm;
}

}  // namespace crypto::hkdf
