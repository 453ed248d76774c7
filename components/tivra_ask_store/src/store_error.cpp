#include "tivra_ask_store/store_error.hpp"

namespace tivra_ask_store {

std::string StoreError::message() const {
  if (auto* s = std::get_if<Sqlite>(&kind)) return "sqlite error: " + s->error.text;
  if (std::holds_alternative<MissingTmuxWindowId>(kind)) return "tmux_window_id is required";
  return "gate_key is required";
}

}  // namespace tivra_ask_store
