#pragma once
#include <string_view>

namespace rpc_engine::persist {

// "[tivra-persist] <message>" on standard error, and "<iso time> <level>
// <message>" appended to TIVRA_PERSIST_LOG (when set and not empty) or
// $HOME/.claude/tivra-persist.log (when HOME is set and not empty).
// Both copies escape line breaks and control characters (log_line's
// escaping). Failures to write the file are ignored. Level: "INFO", "WARN"
// or "ERROR". The file is capped and folds repeats as the trace log does
// (tivra_base/log_cap.hpp): past its cap it becomes "<file>.1". Once the
// program was uninstalled only the standard-error copy is written.
void disk_log(std::string_view level, std::string_view message);

}  // namespace rpc_engine::persist
