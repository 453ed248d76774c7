#pragma once
// What log_line makes of a line. Lines carry texts from the phone, the
// relay and other programs (method names, ids, error texts); control
// characters in them are written escaped, so each call stays exactly one
// record in the log and nothing handed in can start a line of its own.
#include <string>
#include <string_view>

namespace tivra_base {

// The line as log_line writes it (without the final line feed): "\n",
// "\r" and "\t" as those two-character escapes, every other C0 control
// and DEL as "\xNN"; everything else unchanged.
std::string escape_log_text(std::string_view line);

}  // namespace tivra_base
