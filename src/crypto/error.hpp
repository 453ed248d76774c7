#pragma once
// The one error of sealing, opening, signing and key decoding.
#include <string>
#include <utility>

namespace crypto {

struct CryptoError {
  enum class Kind { Decode, Seal, Open };

  Kind kind;
  std::string detail;  // only for Decode

  static CryptoError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
  static CryptoError seal() { return {Kind::Seal, {}}; }
  static CryptoError open() { return {Kind::Open, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::Decode: return "decode error: " + detail;
      case Kind::Seal: return "seal failed";
      case Kind::Open: return "open failed (wrong key or corrupted ciphertext)";
    }
    return "seal failed";
  }
};

}  // namespace crypto
