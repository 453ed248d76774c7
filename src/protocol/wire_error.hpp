#pragma once
// The one error of the wire-record readers. Its text names the first problem
// found and where in the input it sits; it only ever goes into log lines.
#include <string>

namespace protocol {

struct WireError {
  std::string text;
  const std::string& message() const { return text; }
};

}  // namespace protocol
