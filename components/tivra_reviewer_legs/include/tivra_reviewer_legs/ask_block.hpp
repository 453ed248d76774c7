#pragma once
// The broken-hook log: one JSON line per failed reviewer leg in
// ~/.claude/tivra-hooks-broken.log, with credential-looking values redacted.
#include <string>
#include <string_view>

namespace tivra_reviewer_legs::ask_block {

// Appends {"ts": unix seconds, "context": "t4_<tag>", "raw": redacted detail
// (first 2,000 characters)}. Silent on every failure; nothing without HOME.
void log_broken_hook(std::string_view tag, std::string_view detail);

// Replaces the value of key=..., api-key/authorization/x-goog-api-key/bearer
// followed by ":" or "=", "Bearer <token>", OpenAI-style "sk-" keys and
// Google "AIza" keys with "[REDACTED]", keeping the prefix as written.
std::string redact(std::string_view text);

}  // namespace tivra_reviewer_legs::ask_block
