#pragma once
// What the window shows about the agent's program: found or not, where,
// and its version, or why it could not be asked.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace claude_proxy {

struct ClaudeStatus {
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<std::string> error;
};

// The maker's installation documentation, named in the not-found text.
inline constexpr const char* CLAUDE_DOCS_URL = "https://docs.anthropic.com/en/docs/claude-code/";

// Blocking; never fails (every problem is in `error`).
ClaudeStatus detect_claude_cli();

struct VerifyOutcome {
  bool ok = false;
  std::uint64_t latency_ms = 0;
  std::string reply_excerpt;           // empty on failure
  std::optional<std::string> error;    // the ProxyError's display text
};

// One short prompt through the agent's program, timed from before the
// lookup; the reply is trimmed and cut to 200 characters.
VerifyOutcome verify_round_trip(const std::string& prompt, std::chrono::milliseconds limit);

}  // namespace claude_proxy
