#pragma once
// Readings of a line shared by everything that judges one call. The gate's
// rules, the risk labels, the pre-judge's merge and push readings and the
// kill switch's spawn block each ask for the same line, and a long line
// costs a whole reading every time it is read.
#include <memory>
#include <string_view>

#include "tivra_classifier/shell_line.hpp"

namespace tivra_classifier {

// While one lives on this thread, each text is read once in each way, and
// its commands are worked out once from each folder: later asks get that
// reading. The first of nested ones holds the readings, so they end with
// it. Readings only ever depend on the text, the way it is read and the
// folder, so sharing them changes no answer.
class LineReadings {
 public:
  LineReadings();
  ~LineReadings();
  LineReadings(const LineReadings&) = delete;
  LineReadings& operator=(const LineReadings&) = delete;

  struct Memo;

 private:
  std::unique_ptr<Memo> memo_;
};

// `read_shell_line(text, reading)`, read once while a `LineReadings` lives.
std::shared_ptr<const ShellLine> shared_shell_line(std::string_view text, ShellReading reading = ShellReading::AsRun);

}  // namespace tivra_classifier
