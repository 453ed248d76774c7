// The transcript brief and the reviewer-key lookup as the road uses them.
#include "tivra_hook/action_inputs.hpp"

#include "tivra_context_brief/context_brief.hpp"
#include "tivra_reviewer_legs/keys.hpp"

namespace tivra_ride1_hook {

tivra_approval_pipeline::ContextBrief extract_context_brief(const std::string& transcript_path) {
  return tivra_context_brief::extract_context_brief(transcript_path);
}

bool reviewer_key_present(const char* name) { return tivra_reviewer_legs::keys::resolve(name).has_value(); }

}  // namespace tivra_ride1_hook
