#pragma once
// The error of every ask-store operation. Its display text is what callers
// show; the card server prefixes it with "store error: ".
#include <string>
#include <variant>

#include "tivra_ask_store/sqlite.hpp"

namespace tivra_ask_store {

struct StoreError {
  struct Sqlite {
    sqlite::SqliteError error;
  };
  struct MissingTmuxWindowId {};
  struct MissingGateKey {};
  using Variant = std::variant<Sqlite, MissingTmuxWindowId, MissingGateKey>;

  Variant kind;

  static StoreError sqlite(sqlite::SqliteError e) { return StoreError{Sqlite{std::move(e)}}; }
  static StoreError missing_tmux_window_id() { return StoreError{MissingTmuxWindowId{}}; }
  static StoreError missing_gate_key() { return StoreError{MissingGateKey{}}; }

  bool is_sqlite() const { return std::holds_alternative<Sqlite>(kind); }
  // "sqlite error: …", "tmux_window_id is required" or "gate_key is required".
  std::string message() const;
};

}  // namespace tivra_ask_store
