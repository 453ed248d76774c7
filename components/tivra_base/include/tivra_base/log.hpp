#pragma once
// Diagnostics: one whole line on standard error per call, written with a
// single write(2) so lines from threads and processes never interleave.
// Credential values in the line are replaced first (scrub_secrets,
// tivra_base/secret_text.hpp).
#include <string_view>

#include <fmt/format.h>

namespace tivra_base {

void log_line(std::string_view line);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tivra_base
