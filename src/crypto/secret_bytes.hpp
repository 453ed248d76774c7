#pragma once
// Fixed-size key material that wipes itself when it goes away.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sodium.h>

namespace crypto {

template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() { bytes_.fill(0); }
  explicit SecretBytes(std::string_view raw) {
    bytes_.fill(0);
    if (raw.size() == N)
      for (std::size_t i = 0; i < N; ++i) bytes_[i] = static_cast<std::uint8_t>(raw[i]);
  }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { sodium_memzero(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), N}; }
  bool operator==(const SecretBytes& other) const { return sodium_memcmp(data(), other.data(), N) == 0; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// Wipes a string's whole capacity (decoded secret text) and empties it.
inline void wipe_string(std::string& s) {
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace crypto
