#pragma once
// What the road reads about the user's context and reviewer keys.
#include <string>

#include "tivra_approval_pipeline/card_records.hpp"

namespace tivra_ride1_hook {

// The brief of what the user is doing, from the session transcript; empty
// fields when it cannot be read.
tivra_approval_pipeline::ContextBrief extract_context_brief(const std::string& transcript_path);

// A reviewer API key is available (environment, else ~/.tivra/api_keys.env).
bool reviewer_key_present(const char* name);

}  // namespace tivra_ride1_hook
