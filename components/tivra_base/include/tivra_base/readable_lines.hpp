#pragma once
// The lines of a text written one record a line (the agent's transcripts):
// a line that is not UTF-8 (a write cut short mid-character by a full disk,
// or the cut first line of a file's tail) is a damaged record and is left
// out alone; the lines around it still count.
#include <functional>
#include <string_view>

namespace tivra_base {

// Each line of `text`, split at "\n" and trimmed, in order; blank lines and
// lines that are not UTF-8 are left out. `on_line` answers false to stop.
void for_each_readable_line(std::string_view text, const std::function<bool(std::string_view)>& on_line);

}  // namespace tivra_base
