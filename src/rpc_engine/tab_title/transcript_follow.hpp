#pragma once
// What an agent transcript has shown so far, followed by its place: the
// first look at a transcript reads back from its end only as far as its
// latest typed prompt and its latest usage record, and every later look
// reads only what was appended since (a transcript only grows; one that
// shrank or was replaced is read afresh). So a turn whose tool output runs
// to megabytes stays in view, and a look costs what the agent wrote since
// the last one. Shared by the turn watcher, the window listing and the
// context report, whichever asks first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rpc_engine::tab_title {

// The latest turn: opened by a prompt the user typed or pasted (however
// short, markup included), or by a slash command the agent went on to
// answer. Lines nobody typed (tool results, the summary of a compaction,
// meta and side-chain lines, a local command's output, the agent's own
// tagged lines) open none.
struct TranscriptTurn {
  std::string id;                  // its opening line's uuid (else promptId); empty: no turn yet
  std::optional<double> began_at;  // that line's "timestamp", Unix seconds
  // The lines since say it is over: the user's interruption, or an answer
  // whose stop reason ends the turn (until a later answer of the turn). A
  // text alone never does: the agent writes an answer's text before a tool
  // request that may follow.
  bool ended = false;
  // The "timestamp" of the turn's latest line the agent wrote (an answer,
  // a tool's result), Unix seconds: a line written after the agent's stop
  // says the turn went on.
  std::optional<double> last_at;
};

// The latest usage record: an assistant line's input counts summed, and
// the latest model named.
struct TranscriptUsage {
  bool found = false;
  std::int64_t tokens = 0;
  std::string model;
};

struct TranscriptFacts {
  // A user prompt as the titles count one.
  bool has_prompt = false;
  TranscriptTurn turn;
  TranscriptUsage usage;
};

// None when the file cannot be opened or read as a regular file.
std::optional<TranscriptFacts> follow_transcript(const std::filesystem::path& path);

// The user's own text of a prompt as the titles keep it (image markers
// dropped, trimmed, at most 400 bytes); none for text that is no prompt
// (under 3 bytes, markup, the program's own reviewer and summary texts).
std::optional<std::string> titled_prompt_text(std::string_view text);

// A transcript line's "timestamp" (ISO-8601, fraction and zone optional,
// UTC when none) as Unix seconds.
std::optional<double> transcript_time(std::string_view text);

}  // namespace rpc_engine::tab_title
