#pragma once
// The error of the key store files.
#include <string>
#include <utility>

namespace keystore {

struct KeystoreError {
  enum class Kind { Io, Json };

  Kind kind;
  std::string detail;

  static KeystoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static KeystoreError json(std::string text) { return {Kind::Json, std::move(text)}; }

  std::string message() const { return (kind == Kind::Io ? "keystore I/O: " : "serialize: ") + detail; }
  std::string debug() const { return (kind == Kind::Io ? "Io(" : "Json(") + detail + ")"; }
};

}  // namespace keystore
