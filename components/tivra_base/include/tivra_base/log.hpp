#pragma once
// Diagnostics: one whole line on standard error per call, written with a
// single write(2) so lines from threads and processes never interleave.
// Credential values in the line are replaced first (scrub_secrets,
// tivra_base/secret_text.hpp).
#include <string_view>

#include <fmt/format.h>

namespace tivra_base {

void log_line(std::string_view line);

// Several lines of the program's own that belong together (a QR code drawn
// in text), written with one write(2): each line is scrubbed and escaped as
// log_line does it, and none is folded as a repeat, since a drawing's rows
// repeat by nature. Lines are separated by line feeds; a last line feed
// adds no empty line.
void log_block(std::string_view lines);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tivra_base
