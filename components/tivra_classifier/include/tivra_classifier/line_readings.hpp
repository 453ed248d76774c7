#pragma once
// Readings of a line shared by everything that judges one call. The gate's
// rules, the risk labels, the pre-judge's merge and push readings and the
// kill switch's spawn block each ask for the same line, and a long line
// costs a whole reading every time it is read.
#include <cstdint>
#include <memory>
#include <string_view>

#include "tivra_base/work_budget.hpp"
#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {

// The work one judgement of a call may do (`tivra_base::WorkBudget`):
// reading a line's text, collecting its commands and making the texts the
// catastrophe rows search each cost steps of it. Far past any line a
// person or the agent writes, and bounding the judgement's time within a
// few seconds on the slowest build (`bench/long_line`).
inline constexpr std::uint64_t kJudgementWorkSteps = 384ull * 1024 * 1024;

// While one lives on this thread, each text is read once in each way, and
// its commands are worked out once from each folder: later asks get that
// reading. The first of nested ones holds the readings, so they end with
// it. Readings only ever depend on the text, the way it is read and the
// folder, so sharing them changes no answer. The first also holds the
// judgement's work budget: past it, the readings stop, saying they did not
// read the line in full (`judgement_out_of_work`).
class LineReadings {
 public:
  LineReadings();
  ~LineReadings();
  LineReadings(const LineReadings&) = delete;
  LineReadings& operator=(const LineReadings&) = delete;

  struct Memo;

 private:
  tivra_base::WorkBudget budget_{kJudgementWorkSteps};
  std::unique_ptr<Memo> memo_;
};

// The judgement this thread is in ran out of its work budget: some of its
// readings stopped short, so its rules did not see the whole line. A
// catastrophe they found still counts; anything else is the owner's call.
bool judgement_out_of_work();

// `read_shell_line(text, reading)`, read once while a `LineReadings` lives.
std::shared_ptr<const ShellLine> shared_shell_line(std::string_view text, ShellReading reading = ShellReading::AsRun);

}  // namespace tivra_classifier
