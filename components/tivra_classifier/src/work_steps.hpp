#pragma once
// What the steps of reading a line cost the judgement's work budget
// (`tivra_base::WorkBudget`, one for each `LineReadings`): each is charged
// as it is done, and a reader stops where the budget runs out, saying it
// did not read the line in full. A step is about a nanosecond of the
// optimised build's work, each weight what the step costs the rules after
// it too, so that the budget bounds the judgement's time whatever the line
// holds (`bench/long_line` times the shapes that cost most per byte).
#include <cstdint>

namespace tivra_classifier::work_steps {

// Each byte the shell reader reads, each word and each simple command it
// ends.
inline constexpr std::uint64_t kByteRead = 2;
inline constexpr std::uint64_t kWordRead = 400;
inline constexpr std::uint64_t kCommandRead = 600;
// Each command collected for the rules (its folders, globs, values and
// what it hands on worked out), each of its words and bytes.
inline constexpr std::uint64_t kCommandCollected = 1500;
inline constexpr std::uint64_t kWordCopied = 50;
// Each text the catastrophe rows are searched in, and each of its bytes:
// every row is searched in it.
inline constexpr std::uint64_t kRowsText = 500;
inline constexpr std::uint64_t kRowsTextByte = 20;
// Each byte of a line whose rules are tried: each rule, and each judge
// after the gate, reads the whole line in its own way.
inline constexpr std::uint64_t kLineByte = 1000;
// A file or folder looked at on disk (a HEAD file, a link followed).
inline constexpr std::uint64_t kFileLookup = 5000;

}  // namespace tivra_classifier::work_steps
