#pragma once
// The prompt every reviewer leg receives for one tool call.
#include <cstddef>
#include <string>
#include <string_view>

namespace tivra_approval_reviewer::prompt {

// The first `limit` characters plus "... [truncated, full length N]" when
// the text is longer; otherwise the text unchanged.
std::string truncate(std::string_view text, std::size_t limit);

// The most characters of a call (its tool name and its arguments as JSON)
// a reviewer is shown. The prompt carries a call whole or not at all: a
// reviewer's verdict covers only what it read, so a longer call is never
// put to one (it goes to the owner).
inline constexpr std::size_t kMaxReviewedCallChars = 256 * 1024;

// Whether the call fits whole in a reviewer's prompt.
bool fits_whole(std::string_view tool_name, std::string_view tool_args);

// The prompt for one call. The tool name and arguments are carried whole
// (callers check fits_whole first); `reason` says why the gate flagged the
// call, `facts` what it found out about it; the conversation context is
// evidence and is cut.
std::string build_prompt_with_context(std::string_view tool_name, std::string_view tool_args,
                                      std::string_view sentinels, std::string_view reason, std::string_view facts,
                                      std::string_view context);

}  // namespace tivra_approval_reviewer::prompt
