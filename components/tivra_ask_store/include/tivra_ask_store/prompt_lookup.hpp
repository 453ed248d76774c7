#pragma once
// The phone names a blocking ask by its prompt id, a hash of the ask's id
// (envelope::v1_prompt_id_for_window). A tap looks for its ask among every
// ask of the kind it names, however many there are: the lookup reads the
// ids alone to find the one that matches, then reads that ask by its id.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "tivra_ask_store/store.hpp"

namespace tivra_ask_store {

// The newest pending blocking ask without a resolution time whose prompt
// id is `prompt_id`.
StoreResult<std::optional<AskRecord>> find_pending_blocking_by_prompt(const std::filesystem::path& path,
                                                                      std::int64_t prompt_id);
// The most recently answered blocking ask whose prompt id is `prompt_id`,
// consumed approvals included.
StoreResult<std::optional<AskRecord>> find_answered_blocking_by_prompt(const std::filesystem::path& path,
                                                                       std::int64_t prompt_id);

}  // namespace tivra_ask_store
