#pragma once
#include <string>
#include <utility>

namespace pair_store {

struct PairStoreError {
  enum class Kind { Sqlite, InvalidPairId, MutexPoisoned };

  Kind kind;
  std::string sqlite_text;  // only for Sqlite

  static PairStoreError sqlite(std::string text) { return {Kind::Sqlite, std::move(text)}; }
  static PairStoreError invalid_pair_id() { return {Kind::InvalidPairId, {}}; }
  static PairStoreError mutex_poisoned() { return {Kind::MutexPoisoned, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::Sqlite: return "sqlite: " + sqlite_text;
      case Kind::InvalidPairId: return "invalid pair_id (must be 64-char lowercase hex)";
      case Kind::MutexPoisoned:
        return "pair_store mutex poisoned (a prior thread panicked while holding the lock)";
    }
    return "sqlite: " + sqlite_text;
  }
  std::string debug() const {
    switch (kind) {
      case Kind::Sqlite: return "Sqlite(" + sqlite_text + ")";
      case Kind::InvalidPairId: return "InvalidPairId";
      case Kind::MutexPoisoned: return "MutexPoisoned";
    }
    return "Sqlite";
  }
};

}  // namespace pair_store
