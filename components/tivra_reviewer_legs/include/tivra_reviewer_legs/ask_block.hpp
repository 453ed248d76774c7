#pragma once
// The broken-hook log: one JSON line per failed reviewer leg in
// ~/.claude/tivra-hooks-broken.log, with credential-looking values redacted.
#include <string>
#include <string_view>

namespace tivra_reviewer_legs::ask_block {

// Appends {"ts": unix seconds, "context": "t4_<tag>", "raw": redacted detail
// (first 2,000 characters)}. Silent on every failure; nothing without HOME.
void log_broken_hook(std::string_view tag, std::string_view detail);

// The one scrubber's reading (tivra_base::scrub_secrets) with this log's
// own mark: every secret becomes "[REDACTED]", what names it ("key=",
// "Authorization: Bearer ", "sk-") kept as written.
std::string redact(std::string_view text);

}  // namespace tivra_reviewer_legs::ask_block
