#pragma once
// The prompt every reviewer leg receives for one tool call.
#include <cstddef>
#include <string>
#include <string_view>

namespace tivra_approval_reviewer::prompt {

// The first `limit` characters plus "... [truncated, full length N]" when
// the text is longer; otherwise the text unchanged.
std::string truncate(std::string_view text, std::size_t limit);

std::string build_prompt_with_context(std::string_view tool_name, std::string_view tool_args,
                                      std::string_view sentinels, std::string_view reason, std::string_view context);

}  // namespace tivra_approval_reviewer::prompt
